/*
 * Checks how QuotaCycleTracker spots an early refill of a quota window between two readings and
 * anchors a new cycle start. The tracker remembers the last reading for each window id. update
 * takes the new windows and the reading time, and returns them in input order with cycleStartedAt
 * set where a refill anchors, plus a flag for whether a refill was seen.
 */
#include "quota/QuotaCycleTracker.h"

#include <gtest/gtest.h>

namespace {

const Date start = Date::fromSeconds(1'800'000'000);
// reset lies five hours after start, matching the windows' durationSeconds of 18000.
const Date reset = start.addingSeconds(5 * 3600);

QuotaWindow window(std::optional<double> used, std::optional<Date> resetsAt = reset,
                   const QString &id = QStringLiteral("codex.primary"))
{
    QuotaWindow w;
    w.id = id;
    w.name = QStringLiteral("5小时额度");
    w.usedPercent = used;
    w.resetsAt = resetsAt;
    w.durationSeconds = 5 * 3600;
    return w;
}

} // namespace

TEST(QuotaCycleTrackerTest, RefillDetection)
{
    // From the cases: a refill needs both percents, a previous reset that is absent or still ahead
    // of the reading, and a new reset strictly after the reading time. Use must also fall by at
    // least 5 or to at most 1: 60 to 55 counts, 60 to 55.1 does not, 60 to 1.5 does. It anchors
    // only when new use is at most 1 and the reset time is unchanged.
    struct Case
    {
        const char *what;
        QuotaWindow before;
        QuotaWindow after;
        Date at;
        bool recovered;
        bool anchored;
    } cases[] = {
        {"drop of 5 at the same reset", window(60), window(55), start, true, false},
        {"drop of 4.9", window(60), window(55.1), start, false, false},
        {"drop to 0.5 at the same reset", window(60), window(0.5), start, true, true},
        {"drop to exactly 1", window(60), window(1), start, true, true},
        {"drop to 1.5", window(60), window(1.5), start, true, false},
        {"drop to 0.5 with a moved reset", window(60), window(0.5, reset.addingSeconds(60)), start, true, false},
        {"previous had no reset time", window(60, std::nullopt), window(0.5), start, true, false},
        {"previous reset already passed", window(60, start.addingSeconds(-1)), window(0), start, false, false},
        {"new reading without reset time", window(60), window(0, std::nullopt), start, false, false},
        {"new reading's reset has passed", window(60), window(0), reset, false, false},
        {"missing percent before", window(std::nullopt), window(0), start, false, false},
        {"missing percent after", window(60), window(std::nullopt), start, false, false},
        {"use went up", window(10), window(60), start, false, false},
    };
    for (const Case &c : cases) {
        QuotaCycleTracker tracker;
        // The first reading has nothing to compare with, so it is never a refill and never
        // anchored.
        const auto first = tracker.update({c.before}, c.at.addingSeconds(-60));
        EXPECT_FALSE(first.recovered) << c.what;
        EXPECT_FALSE(first.windows[0].cycleStartedAt) << c.what;
        const auto second = tracker.update({c.after}, c.at);
        EXPECT_EQ(second.recovered, c.recovered) << c.what;
        EXPECT_EQ(second.windows[0].cycleStartedAt.has_value(), c.anchored) << c.what;
        if (c.anchored) {
            // The anchor is the time of the reading that showed the refill.
            EXPECT_EQ(second.windows[0].cycleStartedAt, c.at) << c.what;
        }
    }
}

TEST(QuotaCycleTrackerTest, AnchorLivesWhileTheResetTimeStays)
{
    QuotaCycleTracker tracker;
    const Date refillAt = start.addingSeconds(600);
    tracker.update({window(60)}, start);
    ASSERT_TRUE(tracker.update({window(0.5)}, refillAt).recovered);

    // Later readings carry the anchor without reporting the refill again.
    auto later = tracker.update({window(3)}, refillAt.addingSeconds(60));
    EXPECT_FALSE(later.recovered);
    EXPECT_EQ(later.windows[0].cycleStartedAt, refillAt);

    // A second refill at the same reset time moves the start.
    tracker.update({window(40)}, refillAt.addingSeconds(120));
    later = tracker.update({window(0)}, refillAt.addingSeconds(180));
    EXPECT_TRUE(later.recovered);
    EXPECT_EQ(later.windows[0].cycleStartedAt, refillAt.addingSeconds(180));

    // The regular reset moves the reset time: the anchor ends.
    later = tracker.update({window(0, reset.addingSeconds(5 * 3600))}, refillAt.addingSeconds(240));
    EXPECT_FALSE(later.windows[0].cycleStartedAt);
    // Returning to the old reset time does not bring the anchor back.
    later = tracker.update({window(0, reset)}, refillAt.addingSeconds(300));
    EXPECT_FALSE(later.windows[0].cycleStartedAt);
}

TEST(QuotaCycleTrackerTest, WindowMissingFromOneReadingLosesItsAnchor)
{
    QuotaCycleTracker tracker;
    const QuotaWindow weekly = window(20, reset.addingSeconds(86400), QStringLiteral("codex.secondary"));
    tracker.update({window(60), weekly}, start);
    // Only the refilled window is anchored; the weekly one, steady at 20, is not.
    auto result = tracker.update({window(0), weekly}, start.addingSeconds(60));
    ASSERT_TRUE(result.windows[0].cycleStartedAt);
    EXPECT_FALSE(result.windows[1].cycleStartedAt);

    // A reading without the primary window forgets it, so the following 0 has no earlier value to
    // drop from.
    result = tracker.update({weekly}, start.addingSeconds(120));
    EXPECT_FALSE(result.recovered);
    result = tracker.update({window(0), weekly}, start.addingSeconds(180));
    EXPECT_FALSE(result.recovered);
    EXPECT_FALSE(result.windows[0].cycleStartedAt);
}

TEST(QuotaCycleTrackerTest, KeepsOrderAndDropsIncomingCycleStarts)
{
    QuotaCycleTracker tracker;
    QuotaWindow brought = window(10, reset, QStringLiteral("b"));
    // A cycle start carried in on an incoming window is discarded, not kept.
    brought.cycleStartedAt = start;
    const auto result = tracker.update({brought, window(5, reset, QStringLiteral("a"))}, start);
    ASSERT_EQ(result.windows.size(), 2);
    EXPECT_EQ(result.windows[0].id, QStringLiteral("b"));
    EXPECT_EQ(result.windows[1].id, QStringLiteral("a"));
    EXPECT_FALSE(result.windows[0].cycleStartedAt);

    // Duplicate ids do not trip the tracker.
    const auto duplicated = tracker.update({window(60), window(0)}, start.addingSeconds(1));
    EXPECT_EQ(duplicated.windows.size(), 2);
}
