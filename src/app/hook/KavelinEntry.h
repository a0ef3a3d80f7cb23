#pragma once

#include "app/hook/ModuleLoader.h"

#include <optional>
#include <string_view>
#include <vector>

// The program's entry: decides from the argument list which role this process
// plays before anything else is built.
namespace KavelinEntry {

enum class Mode {
    ClaudeActivityHook,
    ExitLog,
    UninstallClaudeActivityHooks,
    InstallClaudeActivityHooks,
    InstallClaudeTelemetry,
    UninstallClaudeTelemetry,
    ActivityStatus,
    ActivityProbe,
    ClaudeProbe,
    CodexProbe,
    Application,
};

// An option is present when an argument equals it byte for byte (the
// executable path included); the first mode present in the fixed order wins.
bool hasOption(const std::vector<std::string_view> &arguments, std::string_view option);
Mode modeFor(const std::vector<std::string_view> &arguments);

// Where a mode other than the hook runs: the module and its entry point
// `int symbol(int argc, char **argv)`.
struct EntryPoint
{
    ModuleLoader::Module module;
    const char *symbol;
};
EntryPoint entryPointFor(Mode mode);

int main(int argc, char **argv);

// The hook mode: plain C++, run before anything else is set up. Always 0.
int runClaudeActivityHook();

} // namespace KavelinEntry
