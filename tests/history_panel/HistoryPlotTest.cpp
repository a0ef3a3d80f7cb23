/*
 * Tests that HistoryPlot::build turns usage records into plotted points, line segments, reset
 * event groups and recoveries for a given date range, time scale and calendar. Each test makes
 * records with the fixture helpers, sometimes edits their interval, observation or peak times, and
 * then checks the plot's three lists. Records can arrive in any order; the line-break cases pass
 * the later record first. Peaks outside 0 to 100 are left off the plot, but their reset events
 * still count, and coarser scales keep one point per aggregation bucket.
 */
#include "history_panel/HistoryPlot.h"

#include "HistoryPanelFixtures.h"

#include <gtest/gtest.h>

#include <limits>

using namespace HistoryPanelFixtures;
using Kind = HistoryResetEvent::Kind;

namespace {

// The default range for build runs from minute 0 to the end of the first day, so the early records
// used below fall inside it.
const HistoryDateRange wholeDay {minutes(0), minutes(24 * 60)};

// Wraps HistoryPlot::build with defaults (whole day, day scale, UTC calendar), so each case names
// only what it varies.
HistoryPlot build(const QList<UsageHistoryRecord> &records, HistoryDateRange range = wholeDay,
                  HistoryTimeScale scale = HistoryTimeScale::day, const HistoryCalendar &calendar = utc())
{
    return HistoryPlot::build(records, range, scale, calendar);
}

// Collects each point's segment number in plot order, so a whole line's breaks can be checked in
// one expectation; equal numbers mean one unbroken run.
QList<qint64> segments(const HistoryPlot &plot)
{
    QList<qint64> numbers;
    for (const auto &point : plot.points)
        numbers.append(point.segment);
    return numbers;
}

} // namespace

TEST(HistoryPlotTest, NoRecordsGiveAnEmptyPlot)
{
    // The initial plot and a plot built from no records must both have all three lists empty.
    for (const HistoryPlot &plot : {HistoryPlot::initial(), build({})}) {
        EXPECT_TRUE(plot.points.isEmpty());
        EXPECT_TRUE(plot.recoveries.isEmpty());
        EXPECT_TRUE(plot.events.isEmpty());
    }
}

TEST(HistoryPlotTest, OnlyPeaksFrom0To100AreDrawn)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each case is a single record with the given peak, and drawn means it yields exactly one
    // point. Both ends of 0 to 100 are inclusive, and infinity and NaN are rejected like any other
    // out-of-range value.
    const struct
    {
        const char *name;
        double peak;
        bool drawn;
    } cases[] = {
        {"zero", 0.0, true},       {"100", 100.0, true},     {"above 100", 100.5, false},
        {"negative", -1.0, false}, {"infinite", inf, false}, {"not a number", nan, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(build({record(60, c.peak)}).points.size(), c.drawn ? 1 : 0) << c.peak;
    }
}

TEST(HistoryPlotTest, RecordsAtTheRangeEdges)
{
    // Touching the range from outside leaves a record out entirely; the next
    // record is compared with the one retained before it.
    const HistoryDateRange range {minutes(15), minutes(60)};
    auto before = record(0, 10);
    auto inside = record(15, 20);
    auto after = record(60, 30);
    // Only inside is drawn: before ends at the range start and after begins at its end, so each
    // merely touches the range.
    EXPECT_EQ(build({before, inside, after}, range).points.size(), 1);

    // Overlapping the range with its point before the start: no point, but it
    // is the previous record for the next one, so a gap after it still breaks the line.
    auto straddling = record(5, 40);
    straddling.peakObservedAt = minutes(8);
    auto gapped = record(30, 50);
    // straddling gives no point because its peak (minute 8) lies before the range start at minute
    // 15, yet it still serves as the previous record.
    const HistoryPlot plot = build({straddling, gapped}, range);
    ASSERT_EQ(plot.points.size(), 1);
    EXPECT_EQ(plot.points[0].record.id, gapped.id);
    // Segment 1 rather than 0 shows that the gap after straddling opened a new segment, even
    // though straddling has no point of its own.
    EXPECT_EQ(plot.points[0].segment, 1);

    // A point exactly on either end is drawn; an event exactly on either end is listed.
    auto first = record(10, 10);
    first.peakObservedAt = range.start;
    auto last = record(45, 10);
    last.peakObservedAt = range.end;
    // These are three drops: the two on the range ends are kept and the one a second past the end
    // is not, which gives two groups and two recoveries.
    first.resetEvents = {event(range.start), event(range.end), event(range.end.addingSeconds(1))};
    const HistoryPlot edges = build({first, last}, range);
    EXPECT_EQ(edges.points.size(), 2);
    EXPECT_EQ(edges.events.size(), 2);
    EXPECT_EQ(edges.recoveries.size(), 2);
}

TEST(HistoryPlotTest, WhereTheLineBreaks)
{
    using Adjust = std::function<void(UsageHistoryRecord & previous, UsageHistoryRecord & current)>;
    const struct
    {
        const char *name;
        Adjust adjust;
        bool breaks;
    } cases[] = {
        {"adjacent", [](auto &, auto &) {}, false},
        {"1 s gap", [](auto &, auto &c) { c.intervalStart = c.intervalStart.addingSeconds(1); }, false},
        {"1.5 s gap", [](auto &, auto &c) { c.intervalStart = c.intervalStart.addingSeconds(1.5); }, true},
        {"1.5 s overlap", [](auto &, auto &c) { c.intervalStart = c.intervalStart.addingSeconds(-1.5); }, true},
        {"observed before the previous ended",
         [](auto &p, auto &c) { c.firstObservedAt = p.lastObservedAt.addingSeconds(-1); }, true},
        {"1350 s silence at 15 minutes",
         [](auto &p, auto &c) { c.firstObservedAt = p.lastObservedAt.addingSeconds(1350); }, false},
        {"1351 s silence at 15 minutes",
         [](auto &p, auto &c) { c.firstObservedAt = p.lastObservedAt.addingSeconds(1351); }, true},
        {"the larger interval sets the silence",
         [](auto &p, auto &c) {
             c.intervalMinutes = 60;
             c.firstObservedAt = p.lastObservedAt.addingSeconds(5400);
         },
         false},
        {"300 s silence at one minute",
         [](auto &p, auto &c) {
             p.intervalMinutes = c.intervalMinutes = 1;
             c.firstObservedAt = p.lastObservedAt.addingSeconds(300);
         },
         false},
        {"301 s silence at one minute",
         [](auto &p, auto &c) {
             p.intervalMinutes = c.intervalMinutes = 1;
             c.firstObservedAt = p.lastObservedAt.addingSeconds(301);
         },
         true},
        {"drop at the current point", [](auto &, auto &c) { c.resetEvents = {event(*c.peakObservedAt)}; }, true},
        {"drop at the previous point", [](auto &p, auto &c) { c.resetEvents = {event(*p.peakObservedAt)}; }, false},
        {"drop in between, stored with the previous",
         [](auto &p, auto &) { p.resetEvents = {event(p.peakObservedAt->addingSeconds(60))}; }, true},
        {"plan change in between",
         [](auto &, auto &c) { c.resetEvents = {event(c.firstObservedAt, Kind::deadlineChanged)}; }, false},
    };
    for (const auto &c : cases) {
        auto previous = record(60, 10);
        auto current = record(75, 20);
        c.adjust(previous, current);
        // The records are passed in reverse order, so build must order them by time before
        // comparing neighbours.
        const HistoryPlot plot = build({current, previous});
        ASSERT_EQ(plot.points.size(), 2) << c.name;
        EXPECT_EQ(plot.points[1].segment - plot.points[0].segment, c.breaks ? 1 : 0) << c.name;
        // The earlier point is isolated exactly when the line breaks after it, because it then
        // forms a one-point segment.
        EXPECT_EQ(plot.points[0].isIsolated, c.breaks) << c.name;
    }
}

TEST(HistoryPlotTest, CoarseScalesKeepTheHighestPeakPerBucket)
{
    // One segment of four 15-minute buckets: the first two peak in the
    // hour that starts at the range's start, the last two in the next.
    QList<UsageHistoryRecord> records {record(0, 30), record(15, 50), record(30, 50), record(45, 40)};
    // Moving these two peaks to minutes 61 and 62 puts them in the second hourly bucket of the
    // week scale.
    records[2].peakObservedAt = minutes(61);
    records[3].peakObservedAt = minutes(62);
    // The week scale buckets by hour (3600 s), so four records reduce to two points; in the first
    // hour records[1] wins with 50 over 30.
    const HistoryPlot week = build(records, wholeDay, HistoryTimeScale::week);
    ASSERT_EQ(week.points.size(), 2);
    EXPECT_EQ(week.points[0].record.id, records[1].id);
    // A bucket's point is dated at its winning record's peak time, not at the bucket start.
    EXPECT_EQ(week.points[0].date, *records[1].peakObservedAt);
    // Equal peaks: the first in the segment stays.
    EXPECT_EQ(week.points[1].record.id, records[2].id);
    EXPECT_FALSE(week.points[0].isIsolated);

    // Several records feeding one bucket still make an isolated point.
    const HistoryPlot month = build(records.mid(0, 2), wholeDay, HistoryTimeScale::month);
    ASSERT_EQ(month.points.size(), 1);
    EXPECT_TRUE(month.points[0].isIsolated);
    // The day scale does no aggregation, so the four adjacent records stay as four points, all in
    // segment 0.
    EXPECT_EQ(segments(build(records, wholeDay, HistoryTimeScale::day)), (QList<qint64> {0, 0, 0, 0}));
}

TEST(HistoryPlotTest, TheYearScaleThinsByLocalDay)
{
    // 23:30 and 00:30 in Shanghai fall on two days, though both are the same UTC day.
    const QTimeZone shanghai("Asia/Shanghai");
    const HistoryCalendar calendar(shanghai, Qt::Monday);
    auto late = record(0, 10);
    auto early = record(15, 20);
    late.peakObservedAt = local(2024, 3, 4, 23, 30, shanghai);
    early.peakObservedAt = local(2024, 3, 5, 0, 30, shanghai);
    // The intervals are rebuilt around the new peaks and placed back to back, so only the day
    // boundary can tell the two records apart.
    late.intervalStart = late.peakObservedAt->addingSeconds(-60);
    late.intervalEnd = late.intervalStart.addingSeconds(900);
    early.intervalStart = late.intervalEnd;
    early.intervalEnd = early.intervalStart.addingSeconds(900);
    late.firstObservedAt = late.intervalStart;
    late.lastObservedAt = late.intervalEnd;
    early.firstObservedAt = early.intervalStart;
    early.lastObservedAt = early.intervalEnd;
    const HistoryDateRange range {hours(-48), hours(48)};
    // The year scale keeps one point per local day of the calendar's zone: Shanghai splits the
    // pair across two days, while UTC keeps a single point.
    EXPECT_EQ(build({late, early}, range, HistoryTimeScale::year, calendar).points.size(), 2);
    EXPECT_EQ(build({late, early}, range, HistoryTimeScale::year, utc()).points.size(), 1);
}

TEST(HistoryPlotTest, EventsAreDeduplicatedAndGrouped)
{
    const HistoryResetEvent drop = event(minutes(100));
    const HistoryResetEvent change = event(minutes(100), Kind::deadlineChanged);
    const HistoryResetEvent passed = event(minutes(200), Kind::priorDeadlinePassed);
    auto a = record(90, 10);
    auto b = record(105, 20);
    // Peaks outside 0 to 100 still bring their events.
    b.peakUsedPercent = 140;
    a.resetEvents = {change, drop};
    b.resetEvents = {drop, passed};
    // The drop is stored in both records but listed once. It shares minute 100 with the deadline
    // change, so the two form one group, and the event at minute 200 forms a second group.
    const HistoryPlot plot = build({b, a});
    ASSERT_EQ(plot.events.size(), 2);
    EXPECT_EQ(plot.events[0].events.size(), 2);
    EXPECT_EQ(plot.events[0].primary().id, drop.id);
    EXPECT_EQ(plot.events[0].id(), drop.id);
    // Only groups that hold a drop have a recovery, and recoveries lists one entry per distinct
    // drop.
    EXPECT_TRUE(plot.events[0].hasRecovery());
    EXPECT_EQ(plot.events[1].primary().id, passed.id);
    EXPECT_FALSE(plot.events[1].hasRecovery());
    ASSERT_EQ(plot.recoveries.size(), 1);
    EXPECT_EQ(plot.recoveries[0].id, drop.id);

    // A plan change represents a group without a drop; the first event otherwise.
    HistoryPlot::Event group {{event(minutes(1), Kind::priorDeadlinePassed), change}};
    EXPECT_EQ(group.primary().id, change.id);
    group.events.removeLast();
    EXPECT_EQ(group.primary().kind, Kind::priorDeadlinePassed);
}
