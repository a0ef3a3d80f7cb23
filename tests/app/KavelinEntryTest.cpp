/*
 * Checks how the entry point picks one run mode from the command-line arguments, and how the
 * open-files soft limit target is chosen from the current and hard limits. The mode cases show a
 * fixed precedence among recognised options, whatever their order. For example, "--probe
 * --exit-log" gives ExitLog, and so does the reverse order. An option counts only when it matches
 * exactly, and the first argument is examined too.
 */
#include "app/hook/KavelinEntry.h"
#include "app/hook/ProcessSafety.h"

#include <gtest/gtest.h>

using KavelinEntry::Mode;

TEST(KavelinEntryTest, FirstModePresentWins)
{
    // Each case names itself for SCOPED_TRACE, so a failure says which precedence pair broke.
    struct Case
    {
        const char *name;
        std::vector<std::string_view> arguments;
        Mode expected;
    } cases[] = {
        {"no option", {"kavelin"}, Mode::Application},
        {"probe", {"kavelin", "--probe"}, Mode::CodexProbe},
        {"exit log before probe", {"kavelin", "--probe", "--exit-log"}, Mode::ExitLog},
        {"hook before exit log", {"kavelin", "--exit-log", "--claude-activity-hook"}, Mode::ClaudeActivityHook},
        {"probe before demo", {"kavelin", "--demo", "--probe"}, Mode::CodexProbe},
        {"probe with a value", {"kavelin", "--probe=1"}, Mode::Application},
        {"single dash", {"kavelin", "-probe"}, Mode::Application},
        {"Claude probe without a program name", {"--claude-probe"}, Mode::ClaudeProbe},
        {"Claude probe before probe", {"kavelin", "--claude-probe", "--probe"}, Mode::ClaudeProbe},
        {"activity probe before Claude probe", {"kavelin", "--activity-probe", "--claude-probe"}, Mode::ActivityProbe},
        {"activity status before activity probe",
         {"kavelin", "--activity-status", "--activity-probe"},
         Mode::ActivityStatus},
        {"telemetry removal before activity status",
         {"kavelin", "--uninstall-claude-telemetry", "--activity-status"},
         Mode::UninstallClaudeTelemetry},
        {"telemetry install before removal",
         {"kavelin", "--install-claude-telemetry", "--uninstall-claude-telemetry"},
         Mode::InstallClaudeTelemetry},
        {"hook install before telemetry install",
         {"kavelin", "--install-claude-activity-hooks", "--install-claude-telemetry"},
         Mode::InstallClaudeActivityHooks},
        {"hook removal before hook install",
         {"kavelin", "--uninstall-claude-activity-hooks", "--install-claude-activity-hooks"},
         Mode::UninstallClaudeActivityHooks},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument is appended to the failure message so the losing or winning option
        // shows beside the trace name.
        EXPECT_EQ(KavelinEntry::modeFor(c.arguments), c.expected) << c.arguments.back();
    }
}

TEST(KavelinEntryTest, OpenFilesLimitIsRaisedButNeverLowered)
{
    // All bits set stands for a hard limit with no ceiling.
    constexpr unsigned long long unlimited = ~0ULL;
    // These cases show the target as 4096, capped at the hard limit (256 with hard 1024 gives
    // 1024), and never below the current soft limit (10240 stays 10240).
    EXPECT_EQ(ProcessSafety::softLimitTarget(256, unlimited), 4096u);
    EXPECT_EQ(ProcessSafety::softLimitTarget(256, 1024), 1024u);
    EXPECT_EQ(ProcessSafety::softLimitTarget(10240, unlimited), 10240u);
    EXPECT_EQ(ProcessSafety::softLimitTarget(4096, 4096), 4096u);
}
