/*
 * Tests HistoryTimeScale's raw-value parsing and the HistoryTimeScales helpers that turn a scale
 * and an end date into a range, titles, axis labels and aggregation lengths. Day and week ranges
 * subtract a fixed number of seconds, while month and year step back on the calendar of a pinned
 * zone. Those calendar steps keep the wall clock time across clock changes and fall back to fixed
 * lengths where the calendar step fails. Zones are named explicitly, so the host machine's zone
 * plays no part.
 */
#include "history_panel/HistoryTimeScale.h"

#include "HistoryPanelFixtures.h"

#include <gtest/gtest.h>

#include <limits>

using namespace HistoryPanelFixtures;

TEST(HistoryTimeScaleTest, RawValuesAreExact)
{
    // Each scale's raw value parses back to the same scale.
    for (const HistoryTimeScale scale : allHistoryTimeScales)
        EXPECT_EQ(historyTimeScaleFromRawValue(rawValue(scale)), scale);
    // Parsing is exact: a different case, a plural, an empty string or a leading space gives no
    // scale.
    for (const char *raw : {"Day", "days", "", " year"})
        EXPECT_FALSE(historyTimeScaleFromRawValue(QString::fromLatin1(raw))) << raw;
}

TEST(HistoryTimeScaleTest, RangesEndAtTheDate)
{
    // Two days after the spring clock change in Berlin (31 March 2024): a
    // calendar month back is 743 hours, not 30 days; day and week stay fixed.
    const QTimeZone berlin("Europe/Berlin");
    const HistoryCalendar calendar(berlin, Qt::Monday);
    const Date end = local(2024, 4, 2, 9, 30, berlin);
    struct Case
    {
        HistoryTimeScale scale;
        Date start;
    };
    const Case cases[] = {
        {HistoryTimeScale::day, end.addingSeconds(-86400)},
        {HistoryTimeScale::week, end.addingSeconds(-604800)},
        {HistoryTimeScale::month, local(2024, 3, 2, 9, 30, berlin)},
        {HistoryTimeScale::year, local(2023, 4, 2, 9, 30, berlin)},
    };
    for (const auto &c : cases) {
        const HistoryDateRange range = HistoryTimeScales::range(c.scale, end, calendar);
        EXPECT_EQ(range.end, end) << rawValue(c.scale).toStdString();
        EXPECT_EQ(range.start, c.start) << rawValue(c.scale).toStdString();
    }
    // From 2 March to 2 April is 31 days, or 744 hours, less the hour the clocks skipped on 31
    // March, which leaves 743.
    EXPECT_EQ(HistoryTimeScales::range(HistoryTimeScale::month, end, calendar).duration(), 743.0 * 3600.0);

    // The 31st steps back to the last day of a shorter month.
    EXPECT_EQ(HistoryTimeScales::range(HistoryTimeScale::month, local(2024, 3, 31, 12, 0, berlin), calendar).start,
              local(2024, 2, 29, 12, 0, berlin));
    // A fraction of a millisecond survives the calendar step.
    const Date fractional = end.addingSeconds(0.0004);
    // 0.0004 s is less than a millisecond, so the calendar step must not round the end to whole
    // milliseconds.
    EXPECT_DOUBLE_EQ(HistoryTimeScales::range(HistoryTimeScale::month, fractional, calendar).start.secondsSince1970(),
                     local(2024, 3, 2, 9, 30, berlin).secondsSince1970() + 0.0004);
}

TEST(HistoryTimeScaleTest, CalendarScalesKeepTheWallClockTimeAcrossClockChanges)
{
    // The zones are pinned, so the machine's own zone plays no part.
    const QTimeZone newYork("America/New_York");
    const QTimeZone berlin("Europe/Berlin");
    struct Case
    {
        const char *name;
        QTimeZone zone;
        HistoryTimeScale scale;
        Date end;
        Date start;
    };
    const Case cases[] = {
        // 02:30 does not exist on these days: the start moves past the gap.
        {"NewYorkMonthIntoTheSpringGap", newYork, HistoryTimeScale::month, local(2024, 4, 10, 2, 30, newYork),
         local(2024, 3, 10, 3, 30, newYork)},
        {"NewYorkYearIntoTheSpringGap", newYork, HistoryTimeScale::year, local(2025, 3, 10, 2, 30, newYork),
         local(2024, 3, 10, 3, 30, newYork)},
        {"BerlinMonthIntoTheSpringGap", berlin, HistoryTimeScale::month, local(2025, 4, 30, 2, 30, berlin),
         local(2025, 3, 30, 3, 30, berlin)},
        {"BerlinYearIntoTheSpringGap", berlin, HistoryTimeScale::year, local(2025, 3, 31, 2, 30, berlin),
         local(2024, 3, 31, 3, 30, berlin)},
        // 01:30 happens twice on 3 November 2024: the first, still on summer time.
        {"NewYorkMonthIntoTheAutumnRepeat", newYork, HistoryTimeScale::month, local(2024, 12, 3, 1, 30, newYork),
         local(2024, 11, 3, 1, 30, QTimeZone(-4 * 3600))},
        // Next to a change the time of day is kept as it is.
        {"BerlinMonthBesideTheGap", berlin, HistoryTimeScale::month, local(2025, 4, 30, 3, 30, berlin),
         local(2025, 3, 30, 3, 30, berlin)},
        {"BerlinMonthBeforeTheGap", berlin, HistoryTimeScale::month, local(2025, 4, 30, 1, 30, berlin),
         local(2025, 3, 30, 1, 30, berlin)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The calendar is built from each case's zone; the week start plays no part in these
        // ranges.
        const HistoryDateRange range = HistoryTimeScales::range(c.scale, c.end, HistoryCalendar(c.zone, Qt::Monday));
        EXPECT_EQ(range.end, c.end);
        EXPECT_EQ(range.start, c.start)
            << HistoryTimeScales::format(range.start, QStringLiteral("yyyy/MM/dd HH:mm t"), c.zone).toStdString();
    }
}

TEST(HistoryTimeScaleTest, CalendarScalesFallBackToFixedLengths)
{
    // For an end of 1e15 seconds the month and year scales fall back to 30 days (2592000 s) and
    // 365 days (31536000 s).
    const Date far(1e15);
    EXPECT_EQ(HistoryTimeScales::range(HistoryTimeScale::month, far, utc()).start, far.addingSeconds(-2592000));
    EXPECT_EQ(HistoryTimeScales::range(HistoryTimeScale::year, far, utc()).start, far.addingSeconds(-31536000));
    const Date nan(std::numeric_limits<double>::quiet_NaN());
    // A NaN end gives a non-finite start rather than a fallback number.
    EXPECT_FALSE(HistoryTimeScales::range(HistoryTimeScale::month, nan, utc()).start.isFinite());
}

TEST(HistoryTimeScaleTest, TitlesAndAxisLabels)
{
    const QTimeZone shanghai("Asia/Shanghai");
    const HistoryCalendar calendar(shanghai, Qt::Monday);
    const Date day = local(2025, 5, 2, 9, 30, shanghai);
    EXPECT_EQ(HistoryTimeScales::rangeTitle(HistoryTimeScale::day,
                                            HistoryTimeScales::range(HistoryTimeScale::day, day, calendar), shanghai),
              QStringLiteral("05/01 09:30 – 05/02 09:30"));
    EXPECT_EQ(HistoryTimeScales::rangeTitle(HistoryTimeScale::year,
                                            HistoryTimeScales::range(HistoryTimeScale::year, day, calendar), shanghai),
              QStringLiteral("2024/05/02 09:30 – 2025/05/02 09:30"));

    const Date march14 = local(2025, 3, 14, 8, 5, shanghai);
    const struct
    {
        HistoryTimeScale scale;
        const char *label;
        std::optional<double> aggregation;
    } cases[] = {
        {HistoryTimeScale::day, "08:05", std::nullopt},
        {HistoryTimeScale::week, "3/14", 3600.0},
        {HistoryTimeScale::month, "3/14", 21600.0},
        {HistoryTimeScale::year, "3 月", 86400.0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(HistoryTimeScales::axisLabel(c.scale, march14, shanghai), QString::fromUtf8(c.label));
        EXPECT_EQ(HistoryTimeScales::aggregationSeconds(c.scale), c.aggregation);
    }
}
