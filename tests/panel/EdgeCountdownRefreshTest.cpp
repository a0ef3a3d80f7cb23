#include "panel/EdgeCountdownRefresh.h"
#include "panel/WidgetClock.h"

#include "EdgeTestStates.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

using namespace EdgeCountdownRefresh;

const Date after = Date::now();

QuotaWindow window(const QString &id, std::optional<double> used, std::optional<double> resetIn,
                   std::optional<double> duration = std::nullopt)
{
    return EdgeTestStates::window(after, id, used, resetIn, duration);
}

using EdgeTestStates::provider;

std::optional<double> offset(const std::optional<Date> &date)
{
    if (!date)
        return std::nullopt;
    return date->timeIntervalSince(after);
}

// The demo's two providers as the store fills them.
QList<ProviderState> demoProviders(Date now)
{
    const auto demo = [now](const QString &name, double fiveUsed, double fiveIn, double weekUsed, double weekIn) {
        QuotaWindow five;
        five.id = QStringLiteral("five");
        five.name = QStringLiteral("5小时额度");
        five.usedPercent = fiveUsed;
        five.resetsAt = now.addingSeconds(fiveIn);
        five.durationSeconds = 18000;
        QuotaWindow week = five;
        week.id = QStringLiteral("week");
        week.name = QStringLiteral("每周额度");
        week.usedPercent = weekUsed;
        week.resetsAt = now.addingSeconds(weekIn);
        week.durationSeconds = 604800;
        return provider(name, {five, week});
    };
    return {demo(QStringLiteral("Codex · 演示"), 32, 7560, 61, 208800),
            demo(QStringLiteral("Claude Code · 演示"), 48, 11820, 23, 396000)};
}

QList<VisibleState> shown(const QList<ProviderState> &providers, Date at)
{
    QList<VisibleState> states;
    for (const ProviderState &state : providers)
        states.append(VisibleState(EdgeQuotaSummary(state, at)));
    return states;
}

} // namespace

TEST(EdgeCountdownRefreshTest, CountdownBoundary)
{
    const struct
    {
        double resetIn;
        std::optional<double> next;
    } cases[] = {
        {45.5, 0.501}, // 45s turns 44s
        {1.5, 1.501}, // 1s stays until the reset
        {90, 30.001}, // 1m turns 59s
        {3.44 * 3600, 3.44 * 3600 - 3.35 * 3600 + 0.001},
        {1.02 * 3600, 0.02 * 3600 + 0.001}, // 0.95 h is raised to 1 h
        {10.3 * 3600, 0.3 * 3600 + 0.001}, // 9.5 h is raised to 10 h
        {2.53 * 86400, (2.53 - 2.45) * 86400 + 0.001},
        {1.04 * 86400, 0.04 * 86400 + 0.001}, // 0.95 d is raised to 1 d
        {0, std::nullopt},
        {-10, std::nullopt},
    };
    for (const auto &c : cases) {
        const auto next = offset(countdownBoundary(after.addingSeconds(c.resetIn), after));
        ASSERT_EQ(next.has_value(), c.next.has_value()) << c.resetIn;
        if (next) {
            EXPECT_NEAR(*next, *c.next, 1e-4) << c.resetIn;
        }
    }
    EXPECT_FALSE(countdownBoundary(Date(std::numeric_limits<double>::infinity()), after));
}

TEST(EdgeCountdownRefreshTest, PaceBoundary)
{
    constexpr double five = 18000;
    QuotaWindow startsLater = window("a", 50, 4000, five);
    startsLater.cycleStartedAt = after.addingSeconds(100);
    const struct
    {
        const char *name;
        QuotaWindow window;
        std::optional<double> resetMinusNext;
    } cases[] = {
        // 40 % used and 70 % of the time left: balanced, ahead below 55 % time left.
        {"balanced at 60 % left", window("a", 40, 0.7 * five, five), 2.75 * 3600 - 0.001},
        // 80 % used and 60 % of the time left: behind, balanced below 35 % time left.
        {"behind at 20 % left", window("a", 80, 0.6 * five, five), 1.75 * 3600 - 0.001},
        {"ahead stays", window("a", 10, 0.5 * five, five), std::nullopt},
        {"no duration", window("a", 40, 0.7 * five), std::nullopt},
        {"no used percent", window("a", std::nullopt, 0.7 * five, five), std::nullopt},
        {"ended", window("a", 40, 0, five), std::nullopt},
        {"cycle starts later", startsLater, 3900 - 0.001},
    };
    for (const auto &c : cases) {
        const auto next = paceBoundary(c.window, after);
        ASSERT_EQ(next.has_value(), c.resetMinusNext.has_value()) << c.name;
        if (next) {
            EXPECT_NEAR(c.window.resetsAt->timeIntervalSince(*next), *c.resetMinusNext, 1e-4) << c.name;
        }
    }
}

TEST(EdgeCountdownRefreshTest, NextUpdateIsTheEarliestVisibleChange)
{
    // A window 2.53 days away whose only change soon is its day text.
    const ProviderState days = provider(QStringLiteral("Codex"), {window("codex.primary", 10, 2.53 * 86400)});
    EXPECT_NEAR(*offset(nextUpdate({days}, after)), 0.08 * 86400 + 0.001, 1e-3);

    // Codex and Claude: the earlier of the two providers' changes.
    const ProviderState seconds = provider(QStringLiteral("Claude Code"), {window("five_hour", 10, 45.5)});
    EXPECT_NEAR(*offset(nextUpdate({days, seconds}, after)), 0.501, 1e-6);

    // The reset of a window that is not shown, while the shown one stays: dropped.
    const ProviderState hidden = provider(
        QStringLiteral("Codex"), {window("codex.primary", 90, 2.53 * 86400), window("codex.secondary", 10, 30)});
    EXPECT_NEAR(*offset(nextUpdate({hidden}, after)), 0.08 * 86400 + 0.001, 1e-3);

    // Nothing left that can change: no timer at all.
    const struct
    {
        const char *name;
        QList<ProviderState> providers;
    } quiet[] = {
        {"no providers", {}},
        {"all ended",
         {provider(QStringLiteral("Codex"), {window("codex.primary", 10, -1)}),
          provider(QStringLiteral("Claude"), {window("five_hour", 10, 0)})}},
        {"no reset times", {provider(QStringLiteral("Codex"), {window("codex.primary", 10, std::nullopt)})}},
    };
    for (const auto &c : quiet)
        EXPECT_FALSE(nextUpdate(c.providers, after).has_value()) << c.name;
    EXPECT_FALSE(nextUpdate({days}, Date(std::numeric_limits<double>::quiet_NaN())).has_value());
}

TEST(EdgeCountdownRefreshTest, EndOfTheShownWindowHandsOverAtItsReset)
{
    // The shown window ends in 1.5 s; then the other one is shown.
    const ProviderState state = provider(QStringLiteral("Codex"),
                                         {window("codex.primary", 90, 1.5), window("codex.secondary", 10, 86400 * 3)});
    const auto next = nextUpdate({state}, after);
    EXPECT_NEAR(*offset(next), 1.501, 1e-6);
    EXPECT_EQ(EdgeQuotaSummary(state, *next).window->id, QStringLiteral("codex.secondary"));
}

// Ten simulated minutes of the collapsed widget on the demo data: the clock
// wakes only at changes of what is shown, and misses none.
TEST(EdgeCountdownRefreshTest, CompactClockWakesOnlyForVisibleChanges)
{
    const Date start = Date::now();
    Date now = start;
    WidgetClock clock({[&now] { return now; }, {}});
    const QList<ProviderState> providers = demoProviders(start);
    clock.setInput({WidgetClock::Mode::compact, providers});
    clock.restart();

    int wakeUps = 0;
    QList<VisibleState> last = shown(providers, now);
    const Date end = start.addingSeconds(600);
    while (clock.nextTick() && *clock.nextTick() <= end) {
        const Date tick = *clock.nextTick();
        // Nothing changed between two wake-ups.
        for (Date probe = now.addingSeconds(1); probe < tick; probe = probe.addingSeconds(1))
            ASSERT_EQ(shown(providers, probe), last) << probe.timeIntervalSince(start);
        now = tick;
        clock.deliverTick(*clock.pendingTicket());
        ++wakeUps;
        const QList<VisibleState> current = shown(providers, now);
        EXPECT_NE(current, last) << "a wake-up that changed nothing at " << now.timeIntervalSince(start);
        last = current;
    }
    for (Date probe = now.addingSeconds(1); probe <= end; probe = probe.addingSeconds(1))
        ASSERT_EQ(shown(providers, probe), last);
    // Only Claude's 3.3 h countdown moves within ten minutes, a tenth of an
    // hour every six minutes: at 2 and at 8 minutes. Codex shows its weekly
    // window in days.
    EXPECT_EQ(wakeUps, 2);
    RecordProperty("wakeUpsIn10Minutes", wakeUps);
}
