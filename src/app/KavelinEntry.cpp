/*
 * Picks a run mode from the command-line options and starts it. modeFor walks modeOrder in order
 * and returns the mode of the first option found anywhere among the arguments, or Application when
 * none is. main then handles the activity hook at once. For every other mode it runs
 * ProcessSafety::configure and hands argc and argv to a named entry point in one of two modules
 * through ModuleLoader::run.
 */
#include "app/KavelinEntry.h"

#include "app/ModuleLoader.h"
#include "app/ProcessSafety.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

// Table order is priority, not argument order: "--probe --exit-log" gives ExitLog, because its
// entry comes earlier.
constexpr std::array<std::pair<std::string_view, KavelinEntry::Mode>, 10> modeOrder {{
    {"--claude-activity-hook", KavelinEntry::Mode::ClaudeActivityHook},
    {"--exit-log", KavelinEntry::Mode::ExitLog},
    {"--uninstall-claude-activity-hooks", KavelinEntry::Mode::UninstallClaudeActivityHooks},
    {"--install-claude-activity-hooks", KavelinEntry::Mode::InstallClaudeActivityHooks},
    {"--install-claude-telemetry", KavelinEntry::Mode::InstallClaudeTelemetry},
    {"--uninstall-claude-telemetry", KavelinEntry::Mode::UninstallClaudeTelemetry},
    {"--activity-status", KavelinEntry::Mode::ActivityStatus},
    {"--activity-probe", KavelinEntry::Mode::ActivityProbe},
    {"--claude-probe", KavelinEntry::Mode::ClaudeProbe},
    {"--probe", KavelinEntry::Mode::CodexProbe},
}};

} // namespace

bool KavelinEntry::hasOption(const std::vector<std::string_view> &arguments, std::string_view option)
{
    // Only whole, exact arguments match, so "--probe=1" matches nothing.
    return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
}

KavelinEntry::Mode KavelinEntry::modeFor(const std::vector<std::string_view> &arguments)
{
    for (const auto &[option, mode] : modeOrder) {
        if (hasOption(arguments, option))
            return mode;
    }
    return Mode::Application;
}

int KavelinEntry::main(int argc, char **argv)
{
    // argv[0] is among the arguments too, so the program's own path is compared with every option.
    const std::vector<std::string_view> arguments(argv, argv + argc);
    const Mode mode = modeFor(arguments);

    // The hook runs on every Claude Code event: nothing else of the start-up.
    if (mode == Mode::ClaudeActivityHook)
        return runClaudeActivityHook();

    // This runs for every mode except the hook, and before any module is loaded.
    ProcessSafety::configure();

    switch (mode) {
    case Mode::ActivityStatus:
        return ModuleLoader::run(ModuleLoader::Module::Application, "kavelin_activity_status", argc, argv);
    case Mode::Application:
        return ModuleLoader::run(ModuleLoader::Module::Application, "kavelin_run_application", argc, argv);
    // ExitLog, the probes, ActivityProbe and the install and uninstall modes all go to the
    // command-line module's kavelin_run_command.
    default:
        return ModuleLoader::run(ModuleLoader::Module::CommandLine, "kavelin_run_command", argc, argv);
    }
}
