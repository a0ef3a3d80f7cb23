/*
 * Tests the value types in QuotaTypes: a window's pace against its time left, the share of time
 * remaining, the reset countdown text, a provider's age text, pace raw values and equality. The
 * fiveHourWindow helper places resetsAt relative to the fixed instant `now`, so each case sets
 * time-left as a percentage of five hours. Every method under test takes `now` as an argument, so
 * the results do not depend on the clock.
 */
#include "quota/QuotaTypes.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

// A fixed instant, so that every time-dependent method sees the same present.
const Date now = Date::fromSeconds(1'800'000'000);
constexpr double hour = 3600;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// A five-hour window with `timeLeftPercent` of its time still ahead.
QuotaWindow fiveHourWindow(std::optional<double> used, double timeLeftPercent)
{
    QuotaWindow window;
    window.id = QStringLiteral("codex.primary");
    window.name = QStringLiteral("5小时额度");
    window.usedPercent = used;
    window.durationSeconds = 5 * hour;
    // For example, a timeLeftPercent of 40 puts the reset 5 h × 0.4 = 7200 s after now.
    window.resetsAt = now.addingSeconds(5 * hour * timeLeftPercent / 100.0);
    return window;
}

} // namespace

TEST(QuotaTypesTest, PaceThresholds)
{
    // Pace compares the remaining quota, 100 − used clamped to [0, 100], with the time-left
    // percentage; d is remaining minus time left. It is ahead when d > 5, balanced when −15 < d ≤
    // 5, and behind when d ≤ −15. For example, 104 % used gives 0 remaining and d = −10, which is
    // balanced, while −3 % used gives 100 remaining and d = 10, which is ahead. A missing or
    // non-finite usage gives unknown.
    struct Case
    {
        const char *name;
        std::optional<double> used;
        double timeLeft;
        QuotaPace expected;
    } cases[] = {
        {"ahead", 50, 44, QuotaPace::ahead}, // d = 6
        {"balanced at the upper edge", 50, 45, QuotaPace::balanced}, // d = 5 exactly
        {"balanced", 50, 55, QuotaPace::balanced}, // d = -5
        {"balanced near the lower edge", 50, 64, QuotaPace::balanced}, // d = -14
        {"behind", 50, 65, QuotaPace::behind}, // d = -15 exactly
        {"used above 100", 104, 10, QuotaPace::balanced}, // remaining quota clamps to 0
        {"used below 0", -3, 90, QuotaPace::ahead}, // remaining quota clamps to 100
        {"no usage", std::nullopt, 50, QuotaPace::unknown},
        {"usage not a number", notANumber, 50, QuotaPace::unknown},
        {"usage infinite", inf, 50, QuotaPace::unknown},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fiveHourWindow(c.used, c.timeLeft).paceLevel(now), c.expected)
            << c.used.value_or(-1) << " used, " << c.timeLeft << " % left";
    }
}

TEST(QuotaTypesTest, TimeRemainingNeedsAFutureResetAndALength)
{
    QuotaWindow window = fiveHourWindow(50, 40);
    EXPECT_NEAR(*window.timeRemainingPercent(now), 40, 1e-9);

    // A reset at exactly now counts as already past, so no share is computed and pace becomes
    // unknown.
    window.resetsAt = now;
    EXPECT_FALSE(window.timeRemainingPercent(now));
    EXPECT_EQ(window.paceLevel(now), QuotaPace::unknown);

    // A missing, zero, negative, infinite or NaN length gives no share, even with a cycle start
    // set.
    for (std::optional<double> length : {std::optional<double>(), std::optional<double>(0), std::optional<double>(-1.0),
                                         std::optional<double>(inf), std::optional<double>(notANumber)}) {
        window = fiveHourWindow(50, 40);
        window.durationSeconds = length;
        window.cycleStartedAt = now.addingSeconds(-60);
        EXPECT_FALSE(window.timeRemainingPercent(now));
        EXPECT_EQ(window.paceLevel(now), QuotaPace::unknown);
    }

    // An anchored cycle start measures the share over the shortened cycle.
    window = fiveHourWindow(0.5, 40);
    window.cycleStartedAt = now.addingSeconds(-hour);
    // With the reset 7200 s ahead and the cycle started 3600 s ago, the cycle is 10 800 s long, so
    // 7200 / 10 800 = 66.7 % remains. The five-hour nominal length is not used here.
    EXPECT_NEAR(*window.timeRemainingPercent(now), 200.0 / 3.0, 1e-9);

    // A cycle that has not begun yet, and one starting at the reset time.
    window.cycleStartedAt = now.addingSeconds(1);
    EXPECT_FALSE(window.timeRemainingPercent(now));
    window.cycleStartedAt = window.resetsAt;
    EXPECT_FALSE(window.timeRemainingPercent(now));

    // Before the nominal start the share would pass 100: no value.
    window = fiveHourWindow(0, 150);
    EXPECT_FALSE(window.timeRemainingPercent(now));

    // An infinite reset date gives no share, even though it is far in the future.
    window.resetsAt = Date(inf);
    EXPECT_FALSE(window.timeRemainingPercent(now));
}

TEST(QuotaTypesTest, CountdownBoundaries)
{
    // Minutes are rounded up, so 0.2 s and 60 s both show one minute, while 61 s shows two. Past
    // 59 minutes the text switches to hours and minutes, so 3541 s rounds to 60 minutes and shows
    // as 1 h 0 min. Past 1439 minutes it switches to days and hours and drops the minutes, so 86
    // 341 s shows 1 day 0 h. A reset at or before now shows the window as ended. A distance too
    // large for whole seconds in 64 bits, or a NaN or infinitely far one, shows the dash.
    struct Case
    {
        const char *name;
        std::optional<double> secondsAhead;
        QString expected;
    } cases[] = {
        {"no reset time", std::nullopt, QStringLiteral("重置时间未知")},
        {"reset now", 0, QStringLiteral("窗口已结束 · 等待更新")},
        {"reset passed", -100, QStringLiteral("窗口已结束 · 等待更新")},
        {"reset just passed", -0.5, QStringLiteral("窗口已结束 · 等待更新")},
        {"under a minute", 0.2, QStringLiteral("1分钟后重置")},
        {"a minute", 60, QStringLiteral("1分钟后重置")},
        {"just over a minute", 61, QStringLiteral("2分钟后重置")},
        {"under an hour", 59 * 60, QStringLiteral("59分钟后重置")},
        {"just over an hour", 59 * 60 + 1, QStringLiteral("1小时 0分钟后重置")},
        {"under a day", 86'340, QStringLiteral("23小时 59分钟后重置")},
        {"just over a day", 86'341, QStringLiteral("1天 0小时后重置")},
        {"a day", 86'400, QStringLiteral("1天 0小时后重置")},
        {"under a week", 7 * 86'400 - 1, QStringLiteral("7天 0小时后重置")},
        {"days and hours", 3 * 86'400 + 5 * 3600 + 1, QStringLiteral("3天 5小时后重置")},
        // Distances beyond whole seconds in 64 bits and non-finite dates.
        {"huge", 1e300, QStringLiteral("—")},
        {"infinite", inf, QStringLiteral("—")},
        {"infinitely past", -inf, QStringLiteral("窗口已结束 · 等待更新")},
        {"not a number", notANumber, QStringLiteral("—")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QuotaWindow window;
        if (c.secondsAhead)
            window.resetsAt = now.addingSeconds(*c.secondsAhead);
        EXPECT_EQ(window.countdown(now), c.expected) << c.secondsAhead.value_or(-1);
    }
}

TEST(QuotaTypesTest, AgeText)
{
    // The age is whole seconds, minutes, hours or days rounded down, so 59.9 s shows 59 s and 86
    // 399 s shows 23 h. A future update time shows 0 s; a past one too far for the unit math, or
    // NaN, shows the dash. The wording depends on the provider name: the status-line name here
    // gets the "received" verb, and the other names get the "synced" verb.
    struct Case
    {
        const char *label;
        QString name;
        std::optional<double> secondsAgo;
        QString expected;
    } cases[] = {
        {"never synced", QStringLiteral("Codex"), std::nullopt, QStringLiteral("尚未同步")},
        {"under a minute", QStringLiteral("Codex"), 59.9, QStringLiteral("59秒前同步")},
        {"a minute", QStringLiteral("Codex"), 60, QStringLiteral("1分钟前同步")},
        {"under an hour", QStringLiteral("Codex"), 3599, QStringLiteral("59分钟前同步")},
        {"an hour", QStringLiteral("Codex"), 3600, QStringLiteral("1小时前同步")},
        {"under a day", QStringLiteral("Codex"), 86'399, QStringLiteral("23小时前同步")},
        {"a day", QStringLiteral("Codex"), 86'400, QStringLiteral("1天前同步")},
        {"from the future", QStringLiteral("Codex"), -30, QStringLiteral("0秒前同步")},
        {"received for a status line", QStringLiteral("Claude Code · 演示"), 5, QStringLiteral("5秒前收到")},
        {"synced for Claude", QStringLiteral("Claude"), 5, QStringLiteral("5秒前同步")},
        {"far future", QStringLiteral("Codex"), -1e300, QStringLiteral("0秒前同步")},
        {"far past", QStringLiteral("Codex"), 1e300, QStringLiteral("—")},
        {"not a number", QStringLiteral("Codex"), notANumber, QStringLiteral("—")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ProviderState state;
        state.name = c.name;
        if (c.secondsAgo)
            state.updatedAt = now.addingSeconds(-*c.secondsAgo);
        EXPECT_EQ(state.ageText(now), c.expected) << c.secondsAgo.value_or(-1);
    }
}

TEST(QuotaTypesTest, PaceRawValuesAndEquality)
{
    // Each pace survives a round trip through its raw string.
    for (QuotaPace pace : {QuotaPace::ahead, QuotaPace::balanced, QuotaPace::behind, QuotaPace::unknown})
        EXPECT_EQ(quotaPaceFromRawValue(quotaPaceRawValue(pace)), pace);
    EXPECT_EQ(quotaPaceRawValue(QuotaPace::behind), QStringLiteral("behind"));
    // Parsing raw values is case-sensitive, and an empty string is rejected.
    EXPECT_FALSE(quotaPaceFromRawValue(u"Ahead"));
    EXPECT_FALSE(quotaPaceFromRawValue(u""));

    const QuotaWindow window = fiveHourWindow(10, 50);
    QuotaWindow other = window;
    EXPECT_EQ(window, other);
    // Window equality includes cycleStartedAt, and provider equality includes the window list and
    // resetCreditCount, so a change to any one of them makes the values unequal.
    other.cycleStartedAt = now;
    EXPECT_NE(window, other);

    ProviderState state;
    state.windows = {window};
    ProviderState changed = state;
    EXPECT_EQ(state, changed);
    changed.windows.append(window);
    EXPECT_NE(state, changed);
    changed = state;
    changed.resetCreditCount = 0;
    EXPECT_NE(state, changed);
}
