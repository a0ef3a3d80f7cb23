/*
 * Exports one C-linkage function per mode so it can be found by name in the loaded module. Each
 * forwards to its mode and returns that mode's exit status; the install and uninstall entries
 * ignore their arguments.
 */
#include "cli/CommandLineModes.h"

// The entry points that `kavelin` looks up in the command-line module, one
// per mode; the executable has chosen the mode.
#define KAVELIN_ENTRY extern "C" __attribute__((visibility("default"))) int

// extern "C" keeps the symbol name unmangled, and default visibility keeps it exported even when
// the module hides symbols by default.
KAVELIN_ENTRY kavelin_exit_log(int argc, char **argv)
{
    return CommandLineModes::runExitLog(argc, argv);
}

KAVELIN_ENTRY kavelin_uninstall_claude_activity_hooks(int, char **)
{
    return CommandLineModes::runUninstallClaudeActivityHooks();
}

KAVELIN_ENTRY kavelin_install_claude_activity_hooks(int, char **)
{
    return CommandLineModes::runInstallClaudeActivityHooks();
}

KAVELIN_ENTRY kavelin_install_claude_telemetry(int, char **)
{
    return CommandLineModes::runInstallClaudeTelemetry();
}

KAVELIN_ENTRY kavelin_uninstall_claude_telemetry(int, char **)
{
    return CommandLineModes::runUninstallClaudeTelemetry();
}

KAVELIN_ENTRY kavelin_activity_probe(int argc, char **argv)
{
    return CommandLineModes::runActivityProbe(argc, argv);
}

KAVELIN_ENTRY kavelin_claude_probe(int argc, char **argv)
{
    return CommandLineModes::runClaudeProbe(argc, argv);
}

KAVELIN_ENTRY kavelin_codex_probe(int argc, char **argv)
{
    return CommandLineModes::runCodexProbe(argc, argv);
}
