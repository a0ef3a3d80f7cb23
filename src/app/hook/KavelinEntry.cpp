/*
 * Picks the process's role from its arguments and passes control on. The hook mode runs right
 * here. Every other mode first gets the process-wide settings, then runs from a loadable module's
 * entry point. modeFor scans the fixed option table, entryPointFor maps the mode to a module and
 * symbol, and main joins the two, calling ProcessSafety::configure only once the hook has been
 * ruled out.
 */
#include "app/hook/KavelinEntry.h"

#include "app/hook/ProcessSafety.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

// Table order decides, not argument order. With both "--probe" and "--claude-probe" given,
// "--claude-probe" wins because it comes earlier here. Only exact matches count, so "--probe=1"
// selects nothing.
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
    return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
}

KavelinEntry::Mode KavelinEntry::modeFor(const std::vector<std::string_view> &arguments)
{
    for (const auto &[option, mode] : modeOrder) {
        if (hasOption(arguments, option))
            return mode;
    }
    // Anything unmatched starts the application, including an argument list with no options at
    // all.
    return Mode::Application;
}

KavelinEntry::EntryPoint KavelinEntry::entryPointFor(Mode mode)
{
    using ModuleLoader::Module;
    // ActivityStatus is the one non-default mode served by the application module; every other
    // listed mode loads the command-line module.
    switch (mode) {
    case Mode::ExitLog:
        return {Module::CommandLine, "kavelin_exit_log"};
    case Mode::UninstallClaudeActivityHooks:
        return {Module::CommandLine, "kavelin_uninstall_claude_activity_hooks"};
    case Mode::InstallClaudeActivityHooks:
        return {Module::CommandLine, "kavelin_install_claude_activity_hooks"};
    case Mode::InstallClaudeTelemetry:
        return {Module::CommandLine, "kavelin_install_claude_telemetry"};
    case Mode::UninstallClaudeTelemetry:
        return {Module::CommandLine, "kavelin_uninstall_claude_telemetry"};
    case Mode::ActivityProbe:
        return {Module::CommandLine, "kavelin_activity_probe"};
    case Mode::ClaudeProbe:
        return {Module::CommandLine, "kavelin_claude_probe"};
    case Mode::CodexProbe:
        return {Module::CommandLine, "kavelin_codex_probe"};
    case Mode::ActivityStatus:
        return {Module::Application, "kavelin_activity_status"};
    // The hook never reaches this switch through main, but if asked it falls through with
    // Application to the application's entry point.
    case Mode::ClaudeActivityHook: // runs in the executable itself
    case Mode::Application:
        break;
    }
    return {Module::Application, "kavelin_run_application"};
}

int KavelinEntry::main(int argc, char **argv)
{
    // The views point into argv, which stays valid for the whole process.
    const std::vector<std::string_view> arguments(argv, argv + argc);
    const Mode mode = modeFor(arguments);

    // The hook runs on every Claude Code event: nothing else of the start-up.
    if (mode == Mode::ClaudeActivityHook)
        return runClaudeActivityHook();

    // The hook has already returned by now, so it never gets the SIGPIPE handler or the raised
    // open-files limit.
    ProcessSafety::configure();
    const EntryPoint entry = entryPointFor(mode);
    // The module entry's return value becomes the exit status, or 1 when the module or its symbol
    // cannot be loaded.
    return ModuleLoader::run(entry.module, entry.symbol, argc, argv);
}
