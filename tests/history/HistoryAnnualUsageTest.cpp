/*
 * Tests HistoryAnnualUsage::weeks, which splits a time range into weeks of a HistoryCalendar. For
 * one provider and window, it adds up how far each recorded reset dropped the used percentage,
 * plus a current reading taken after the latest reset. The helpers place everything relative to a
 * Monday midnight in UTC. at turns day and hour offsets into a Date, and reset builds a record
 * whose previous reading lies 600 seconds earlier. twoWeeks asks for the range from day 0 to day
 * 14, which yields two Monday weeks.
 */
#include "history/HistoryAnnualUsage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// 2024-01-01 00:00:00 UTC, a Monday.
constexpr double monday = 1704067200.0;
// Seconds per day. For example, at(8, 1) is 1704067200 + 8 × 86400 + 3600 = 1704762000, which is
// Tuesday 01:00 of the second week.
constexpr double day = 86400.0;

const HistoryCalendar utcMonday(QTimeZone::utc(), Qt::Monday);

Date at(double days, double hours = 0)
{
    return Date(monday + days * day + hours * 3600.0);
}

// The defaults match the codex provider and "weekly" window that twoWeeks queries, so only records
// that change them fall outside the query.
HistoryResetRecord reset(Date observedAt, double before, double after, ProviderBrand provider = ProviderBrand::codex,
                         const QString &window = QStringLiteral("weekly"))
{
    HistoryResetRecord record;
    record.id = QUuid::createUuid();
    record.provider = provider;
    record.windowID = window;
    record.windowName = QStringLiteral("每周额度");
    record.observedAt = observedAt;
    // Keeps the previous reading before the observation; the backwards case in
    // RecordsThatDoNotCount breaks exactly this.
    record.previousObservedAt = observedAt.addingSeconds(-600);
    record.previousUsedPercent = before;
    record.usedPercent = after;
    return record;
}

QList<HistoryAnnualUsage::Week> twoWeeks(const QList<HistoryResetRecord> &resets,
                                         std::optional<double> current = std::nullopt,
                                         std::optional<Date> currentAt = std::nullopt)
{
    return HistoryAnnualUsage::weeks(resets, ProviderBrand::codex, QStringLiteral("weekly"), at(0), at(14), current,
                                     currentAt, utcMonday);
}

} // namespace

TEST(HistoryAnnualUsageTest, EmptyRangesGiveNoWeeks)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // An empty range, a reversed one, an infinite end and a NaN start all give an empty list.
    for (const auto &[start, end] : {std::pair {at(1), at(1)}, {at(2), at(1)}, {at(0), Date(inf)}, {Date(nan), at(3)}})
        EXPECT_TRUE(HistoryAnnualUsage::weeks({}, ProviderBrand::codex, QStringLiteral("weekly"), start, end,
                                              std::nullopt, std::nullopt, utcMonday)
                        .isEmpty());
}

TEST(HistoryAnnualUsageTest, WeeksFollowTheCalendarsFirstDay)
{
    // Wednesday to the next Wednesday covers two Monday weeks.
    const auto weeks = HistoryAnnualUsage::weeks({}, ProviderBrand::codex, QStringLiteral("weekly"), at(2), at(9),
                                                 std::nullopt, std::nullopt, utcMonday);
    ASSERT_EQ(weeks.size(), 2);
    // Weeks align to the calendar's first day, so a range starting on day 2 opens its first week
    // on day 0.
    EXPECT_EQ(weeks[0].weekStart, at(0));
    EXPECT_EQ(weeks[0].weekEnd, at(7));
    EXPECT_EQ(weeks[1].weekStart, at(7));
    // With no resets the sum stays unset rather than zero, while the count is 0.
    EXPECT_FALSE(weeks[0].cumulativeUsedPercent);
    EXPECT_EQ(weeks[0].resetCount, 0);

    // With Sunday weeks the same range starts on the Sunday before.
    const auto sunday
        = HistoryAnnualUsage::weeks({}, ProviderBrand::codex, QStringLiteral("weekly"), at(2), at(9), std::nullopt,
                                    std::nullopt, HistoryCalendar(QTimeZone::utc(), Qt::Sunday));
    ASSERT_EQ(sunday.size(), 2);
    EXPECT_EQ(sunday[0].weekStart, at(-1));

    // A week across the spring clock change in Berlin lasts 167 hours.
    const HistoryCalendar berlin(QTimeZone("Europe/Berlin"), Qt::Monday);
    const Date march25 = Date(1711321200.0); // 2024-03-25 00:00 CET
    const auto dst = HistoryAnnualUsage::weeks({}, ProviderBrand::codex, QStringLiteral("weekly"), march25,
                                               march25.addingSeconds(3600), std::nullopt, std::nullopt, berlin);
    ASSERT_EQ(dst.size(), 1);
    EXPECT_EQ(dst[0].weekStart, march25);
    // The week ends at the next local Monday midnight, not 7 × 86400 seconds later. Because the
    // clocks move forward inside it, it lasts 7 × 24 − 1 = 167 hours.
    EXPECT_EQ(dst[0].weekEnd.timeIntervalSince(dst[0].weekStart), 167 * 3600.0);
}

TEST(HistoryAnnualUsageTest, DropsAddUpPerWeek)
{
    struct Case
    {
        const char *name;
        QList<std::pair<double, double>> drops;
        double sum;
        int partial;
    };
    // Each drop adds before minus after; for example, 90 to 20 adds 70. An after value of 1 or
    // less counts as a full reset, while 20 counts as partial.
    const Case cases[] = {
        {"small drop", {{90, 0.5}}, 89.5, 0},
        {"partial drop", {{90, 20}}, 70, 1},
        {"whole-point remainder", {{90, 1.0}}, 89, 0},
        {"two drops in a week", {{95, 0}, {80, 0}}, 175, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QList<HistoryResetRecord> resets;
        double hour = 1;
        // Each drop goes one hour later on day 8, so all of them land in the second week and the
        // first week's sum stays unset.
        for (const auto &[before, after] : c.drops)
            resets.append(reset(at(8, hour++), before, after));
        const auto weeks = twoWeeks(resets);
        ASSERT_EQ(weeks.size(), 2);
        EXPECT_FALSE(weeks[0].cumulativeUsedPercent);
        EXPECT_EQ(weeks[1].cumulativeUsedPercent, c.sum);
        EXPECT_EQ(weeks[1].resetCount, c.drops.size());
        EXPECT_EQ(weeks[1].partialResetCount, c.partial);
        EXPECT_FALSE(weeks[1].currentUsedPercent);
    }
}

TEST(HistoryAnnualUsageTest, OneResetCountsOnceWhateverItsId)
{
    const auto first = reset(at(1), 90, 0);
    auto sameEvent = first;
    sameEvent.id = QUuid::createUuid();
    auto twoMsLater = first;
    twoMsLater.id = QUuid::createUuid();
    twoMsLater.observedAt = first.observedAt.addingSeconds(0.002);

    // Records equal in everything but id count once. Two milliseconds apart they are two resets,
    // adding 90 + 90 = 180.
    EXPECT_EQ(twoWeeks({first, first})[0].resetCount, 1);
    EXPECT_EQ(twoWeeks({first, sameEvent})[0].resetCount, 1);
    EXPECT_EQ(twoWeeks({first, twoMsLater})[0].resetCount, 2);
    EXPECT_EQ(twoWeeks({first, twoMsLater})[0].cumulativeUsedPercent, 180);
}

TEST(HistoryAnnualUsageTest, RecordsThatDoNotCount)
{
    auto otherVersion = reset(at(1), 90, 0);
    otherVersion.schemaVersion = 2;
    auto backwards = reset(at(1), 90, 0);
    backwards.previousObservedAt = at(1, 1);
    // Each of these is ignored on its own. They are: another provider, a window id differing only
    // in case, no drop, a rise, a before value above 100, a negative after value, schema version
    // 2, a previous reading after the observation, and times after or before the range.
    const QList<HistoryResetRecord> ignored = {
        reset(at(1), 90, 0, ProviderBrand::claude),
        reset(at(1), 90, 0, ProviderBrand::codex, QStringLiteral("Weekly")),
        reset(at(1), 40, 40),
        reset(at(1), 40, 50),
        reset(at(1), 140, 50),
        reset(at(1), 90, -1),
        otherVersion,
        backwards,
        reset(at(14, 1), 90, 0),
        reset(at(-1), 90, 0),
    };
    for (const auto &record : ignored) {
        const auto weeks = twoWeeks({record});
        for (const auto &week : weeks) {
            EXPECT_EQ(week.resetCount, 0);
            EXPECT_FALSE(week.cumulativeUsedPercent);
        }
    }
    // Exactly at the range's two ends counts.
    const auto ends = twoWeeks({reset(at(0), 90, 0), reset(at(14), 50, 0)});
    EXPECT_EQ(ends[0].resetCount, 1);
    // The end of the range opens a week that is not among the noted ones.
    EXPECT_EQ(ends.size(), 2);
    EXPECT_EQ(ends[1].resetCount, 0);
}

TEST(HistoryAnnualUsageTest, CurrentUsageCountsAfterTheLatestReset)
{
    // The day-2 drop of 90 fills week one. The reading of 30 on day 9 follows that reset, so week
    // two's sum and current value are both 30.
    const auto weeks = twoWeeks({reset(at(2), 90, 0)}, 30, at(9));
    EXPECT_EQ(weeks[0].cumulativeUsedPercent, 90);
    EXPECT_FALSE(weeks[0].currentUsedPercent);
    EXPECT_EQ(weeks[1].cumulativeUsedPercent, 30);
    EXPECT_EQ(weeks[1].currentUsedPercent, 30);

    // A current reading of 0 with no resets still sets the sum to 0 instead of leaving it unset.
    EXPECT_EQ(twoWeeks({}, 0, at(3))[0].cumulativeUsedPercent, 0);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // These readings are ignored: one above 100, a NaN, one after the range, one before it, one
    // earlier than the day-2 reset, and ones missing either half.
    const std::pair<std::optional<double>, std::optional<Date>> ignored[] = {
        {100.5, at(3)}, {nan, at(3)},       {30, at(15)},          {30, at(-1)},
        {30, at(1)},    {30, std::nullopt}, {std::nullopt, at(3)},
    };
    for (const auto &[percent, observed] : ignored) {
        // The reset on day 2 sits after the day-1 reading; a reset before the range still counts as latest.
        for (const auto &week : twoWeeks({reset(at(2), 90, 0)}, percent, observed))
            EXPECT_FALSE(week.currentUsedPercent);
    }
    // The reading one hour before the day −1 reset precedes that reset, so it is dropped even
    // though the reset lies outside the range.
    for (const auto &week : twoWeeks({reset(at(-1), 90, 0)}, 30, at(-1, -1)))
        EXPECT_FALSE(week.currentUsedPercent);
}
