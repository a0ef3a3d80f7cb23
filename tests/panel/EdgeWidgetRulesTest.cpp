/*
 * Checks the pure rules behind the edge widget: percent and time texts with their tints,
 * per-provider and combined tooltips, help and accessible labels, when a measured size gets
 * reported, and the clock input. Summaries come from a Claude Code state whose five-hour windows
 * are timed from a fixed `at`.
 */
#include "panel/EdgeWidgetRules.h"

#include <gtest/gtest.h>

using namespace EdgeWidgetRules;

namespace {

const Date at = Date::now();
// A named zone makes formatted reset times independent of the machine's own time zone.
const QTimeZone shanghai("Asia/Shanghai");

// The 18000 s default is five hours, so pace can be worked out unless a case overrides it.
QuotaWindow window(std::optional<double> used, std::optional<double> resetIn, double duration = 18000)
{
    QuotaWindow w;
    w.id = QStringLiteral("five_hour");
    w.name = QStringLiteral("5小时额度");
    w.usedPercent = used;
    if (resetIn)
        w.resetsAt = at.addingSeconds(*resetIn);
    w.durationSeconds = duration;
    return w;
}

EdgeQuotaSummary summaryOf(QList<QuotaWindow> windows)
{
    ProviderState state;
    state.name = QStringLiteral("Claude Code");
    state.windows = std::move(windows);
    return EdgeQuotaSummary(state, at);
}

} // namespace

// The percent tint follows pace: red when behind, green when ahead, yellow when balanced, grey
// without a reset or a window; a known time is blue. For example, 73 used with 9000 of 18000 s
// left leaves 27% of the quota and 50% of the time, so it is behind; 40 used with 2.5 of 7 days
// left leaves 60% of the quota and about 36% of the time, so it is ahead.
TEST(EdgeWidgetRulesTest, TextsAndColours)
{
    const Tint grey = Tint::secondary();
    const Tint blue = Tint::of(PaletteColor::timeBlue);
    const struct
    {
        const char *name;
        EdgeQuotaSummary summary;
        QString percent;
        Tint percentTint;
        QString time;
        Tint timeTint;
        QString tooltipLine;
    } cases[] = {
        // 27 % left with half the time left: behind; with a tenth of it left: ahead.
        {"27 % left, behind", summaryOf({window(73, 9000)}), "27%", Tint::of(PaletteColor::paceRed), "2.5h", blue,
         "\n距离重置 2.5h · "},
        {"27 % left, ahead", summaryOf({window(73, 3600, 36000)}), "27%", Tint::of(PaletteColor::codexGreen), "1.0h",
         blue, "\n距离重置 1.0h · "},
        {"balanced", summaryOf({window(50, 9000)}), "50%", Tint::of(PaletteColor::paceYellow), "2.5h", blue,
         "\n距离重置 2.5h · "},
        {"no window", summaryOf({}), "—", grey, "待定", grey, "\n重置时间待定"},
        {"no reset time", summaryOf({window(40, std::nullopt)}), "60%", grey, "待定", grey, "\n重置时间待定"},
        {"2.5 days away", summaryOf({window(40, 2.5 * 86400, 7 * 86400)}), "60%", Tint::of(PaletteColor::codexGreen),
         "2.5d", blue, "\n距离重置 2.5d · "},
        {"ended", summaryOf({window(40, -10)}), "—", grey, "—", grey, "\n窗口已结束 · 等待更新"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.summary.percentText, c.percent) << c.name;
        EXPECT_EQ(percentTint(c.summary), c.percentTint) << c.name;
        EXPECT_EQ(timeText(c.summary), c.time) << c.name;
        EXPECT_EQ(timeTint(c.summary), c.timeTint) << c.name;
        EXPECT_TRUE(tooltip(QStringLiteral("Claude"), c.summary, shanghai).contains(c.tooltipLine)) << c.name;
    }
}

TEST(EdgeWidgetRulesTest, Tooltips)
{
    QuotaWindow known = window(20, 0);
    // The reset gets a fixed wall-clock time in Shanghai, and the summary is taken 2.5 hours
    // earlier, so the tooltip shows both "2.5h" and that date and time in the zone.
    known.resetsAt = Date::fromDateTime(QDateTime(QDate(2031, 3, 4), QTime(5, 6), shanghai));
    ProviderState state;
    state.name = QStringLiteral("Codex · 演示");
    state.windows = {known};
    const Date before = known.resetsAt->addingSeconds(-2.5 * 3600);
    const EdgeQuotaSummary summary(state, before);
    EXPECT_EQ(tooltip(QStringLiteral("Codex"), summary, shanghai),
              QStringLiteral("Codex · 5小时额度 · 剩余 80%\n距离重置 2.5h · 03/04 05:06 Asia/Shanghai"));
    EXPECT_EQ(tooltip(QStringLiteral("Claude"), summaryOf({}), shanghai),
              QStringLiteral("Claude · 额度未知 · 剩余 —\n重置时间待定"));
    EXPECT_EQ(tooltip(QStringLiteral("Claude"), summaryOf({window(40, -10)}), shanghai),
              QStringLiteral("Claude · 5小时额度 · 剩余 —\n窗口已结束 · 等待更新"));

    // fullTooltip joins the Codex and Claude blocks with a newline; summaryHelp appends a hint
    // line, and the accessible label puts a prefix before the same text.
    const QString full = fullTooltip(summary, summaryOf({}), shanghai);
    EXPECT_TRUE(full.startsWith(QStringLiteral("Codex · ")));
    EXPECT_TRUE(full.contains(QStringLiteral("\nClaude · 额度未知")));
    EXPECT_EQ(summaryHelp(full), full + QStringLiteral("\n双击展开额度小窗 · 拖动可移动"));
    EXPECT_EQ(summaryAccessibleLabel(full), QStringLiteral("双击展开额度小窗；") + full);
    EXPECT_TRUE(linkHelp().startsWith(QStringLiteral("打开 ")));
    EXPECT_TRUE(linkHelp().endsWith(QStringLiteral(" 的第三方公共重置消息")));
}

TEST(EdgeWidgetRulesTest, SizeReports)
{
    const struct
    {
        QSizeF measured;
        QSize reported;
        std::optional<QSize> taken;
    } cases[] = {
        {{63.2, 120.0}, {0, 0}, QSize(64, 120)},
        {{63.9, 120.4}, {64, 120}, QSize(64, 121)},
        {{64.0, 120.6}, {64, 121}, std::nullopt},
        {{0, 120}, {0, 0}, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sizeToReport(c.measured, c.reported), c.taken) << c.measured.width();
}

TEST(EdgeWidgetRulesTest, ClockInputFollowsTheFlag)
{
    ProviderState codex;
    codex.name = QStringLiteral("Codex");
    ProviderState claude;
    claude.name = QStringLiteral("Claude Code");
    // When enabled, the edge clock runs in compact mode over both providers, Codex first; when
    // disabled, it stops.
    EXPECT_EQ(clockInput(true, codex, claude), WidgetClock::Input(WidgetClock::Mode::compact, {codex, claude}));
    EXPECT_EQ(clockInput(false, codex, claude).mode, WidgetClock::Mode::stopped);
}
