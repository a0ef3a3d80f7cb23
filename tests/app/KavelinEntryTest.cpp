#include "app/hook/KavelinEntry.h"
#include "app/hook/ProcessSafety.h"

#include <gtest/gtest.h>

using KavelinEntry::Mode;

TEST(KavelinEntryTest, FirstModePresentWins)
{
    struct Case
    {
        std::vector<std::string_view> arguments;
        Mode expected;
    } cases[] = {
        {{"kavelin"}, Mode::Application},
        {{"kavelin", "--probe"}, Mode::CodexProbe},
        {{"kavelin", "--probe", "--exit-log"}, Mode::ExitLog},
        {{"kavelin", "--exit-log", "--claude-activity-hook"}, Mode::ClaudeActivityHook},
        {{"kavelin", "--demo", "--probe"}, Mode::CodexProbe},
        {{"kavelin", "--probe=1"}, Mode::Application},
        {{"kavelin", "-probe"}, Mode::Application},
        {{"--claude-probe"}, Mode::ClaudeProbe},
        {{"kavelin", "--claude-probe", "--probe"}, Mode::ClaudeProbe},
        {{"kavelin", "--activity-probe", "--claude-probe"}, Mode::ActivityProbe},
        {{"kavelin", "--activity-status", "--activity-probe"}, Mode::ActivityStatus},
        {{"kavelin", "--uninstall-claude-telemetry", "--activity-status"}, Mode::UninstallClaudeTelemetry},
        {{"kavelin", "--install-claude-telemetry", "--uninstall-claude-telemetry"}, Mode::InstallClaudeTelemetry},
        {{"kavelin", "--install-claude-activity-hooks", "--install-claude-telemetry"},
         Mode::InstallClaudeActivityHooks},
        {{"kavelin", "--uninstall-claude-activity-hooks", "--install-claude-activity-hooks"},
         Mode::UninstallClaudeActivityHooks},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KavelinEntry::modeFor(c.arguments), c.expected) << c.arguments.back();
}

TEST(KavelinEntryTest, OpenFilesLimitIsRaisedButNeverLowered)
{
    constexpr unsigned long long unlimited = ~0ULL;
    EXPECT_EQ(ProcessSafety::softLimitTarget(256, unlimited), 4096u);
    EXPECT_EQ(ProcessSafety::softLimitTarget(256, 1024), 1024u);
    EXPECT_EQ(ProcessSafety::softLimitTarget(10240, unlimited), 10240u);
    EXPECT_EQ(ProcessSafety::softLimitTarget(4096, 4096), 4096u);
}
