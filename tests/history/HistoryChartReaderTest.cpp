/*
 * Tests HistoryChartReader, which turns stored 15-minute usage records into chart points. The
 * Aggregator takes records one by one over an open time range and a bin width. It joins
 * consecutive records of a window when they share a bin and follow each other closely, and finish
 * returns the result. readForChart does the same from monthly JSON-lines files in a folder; the
 * test expects plain, unmerged records for a missing, zero, negative, infinite or NaN width. The
 * helpers state every time in minutes from one fixed moment.
 */
#include "history/HistoryChartReader.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <limits>

namespace {

// 2024-03-04 10:00:00 UTC.
constexpr double base = 1709546400.0;

// Calendar in UTC with weeks starting on Monday, the default for every test except the Berlin one.
const HistoryCalendar utc(QTimeZone::utc(), Qt::Monday);

// Converts minutes after base into a Date; t(20) is base plus 1200 seconds.
Date t(double minutes)
{
    return Date(base + minutes * 60.0);
}

// A 15-minute record observed across its whole interval.
UsageHistoryRecord record(double startMinutes, double peak, const QString &window = QStringLiteral("five-hour"))
{
    // The record has 15 samples and is last observed one minute before its interval ends. Its peak
    // is dated at the first observation, and the peak time is what places it in a bin unless a
    // test moves it.
    UsageHistoryRecord r;
    r.id = QUuid::createUuid();
    r.provider = ProviderBrand::codex;
    r.windowID = window;
    r.windowName = QStringLiteral("5 小时");
    r.intervalStart = t(startMinutes);
    r.intervalEnd = t(startMinutes + 15);
    r.firstObservedAt = t(startMinutes);
    r.lastObservedAt = t(startMinutes + 14);
    r.peakUsedPercent = peak;
    r.lastUsedPercent = peak;
    r.peakObservedAt = r.firstObservedAt;
    r.sampleCount = 15;
    r.intervalMinutes = 15;
    return r;
}

// The previous reading is one minute before observedAt at 80 percent and the new one is 5, so
// events built here differ only in kind and time.
HistoryResetEvent event(HistoryResetEvent::Kind kind, Date observedAt)
{
    HistoryResetEvent e;
    e.id = QUuid::createUuid();
    e.kind = kind;
    e.observedAt = observedAt;
    e.previousObservedAt = observedAt.addingSeconds(-60);
    e.previousUsedPercent = 80;
    e.usedPercent = 5;
    return e;
}

// Feeds the records to one Aggregator in the given order. The default range is the 24 hours after
// base, so the short sequences here share the first hourly bin.
QList<UsageHistoryRecord> aggregate(const QList<UsageHistoryRecord> &records, double width, Date start = t(0),
                                    Date end = t(24 * 60), const HistoryCalendar &calendar = utc)
{
    HistoryChartReader::Aggregator aggregator(start, end, width, calendar);
    for (const auto &r : records)
        aggregator.add(r);
    return aggregator.finish();
}

// Append mode lets a file grow across calls; a failed open records a fatal failure and returns
// from this helper only.
void writeFile(const QString &path, const QList<UsageHistoryRecord> &records)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    for (const auto &r : records)
        file.write(r.toJson() + '\n');
}

} // namespace

TEST(HistoryChartReaderTest, BinsAreAnchoredAtTheRangeStart)
{
    // Range from 10:20: hourly bins start at 10:20, 11:20, ...; a record whose
    // point lies at 10:19 falls into the bin from 09:20.
    auto early = record(6, 10);
    // A peak at minute 19 lies before the range start, so this record lands in the bin from minute
    // -40 and stays alone although its interval overlaps a's.
    early.peakObservedAt = t(19);
    auto a = record(20, 20);
    a.peakObservedAt = t(21);
    auto b = record(35, 30);
    auto c = record(50, 40);
    // c starts at 50 but peaks at 64, still inside the bin [20, 80), so a, b and c form one run.
    c.peakObservedAt = t(64);
    auto d = record(65, 50);
    // A peak exactly at minute 80 opens the next bin, so d stays apart although it begins where c
    // ends at 65.
    d.peakObservedAt = t(80);
    const auto out = aggregate({early, a, b, c, d}, 3600, t(20), t(300));
    ASSERT_EQ(out.size(), 3);
    EXPECT_EQ(out[0].id, early.id);
    EXPECT_EQ(out[1].intervalStart, t(20));
    EXPECT_EQ(out[1].intervalEnd, t(65));
    EXPECT_EQ(out[1].peakUsedPercent, 40);
    // 45 is three records of 15 samples each; peak 40 is c's, and the span runs from a's start to
    // c's end.
    EXPECT_EQ(out[1].sampleCount, 45);
    EXPECT_EQ(out[2].id, d.id);
}

TEST(HistoryChartReaderTest, DayBinsFollowTheCalendarAcrossClockChanges)
{
    // Berlin: 2024-03-31 has 23 hours, 2024-10-27 has 25. Continuous records every
    // 15 minutes from the day before to the day after give one record per local day.
    const HistoryCalendar berlin(QTimeZone("Europe/Berlin"), Qt::Monday);
    struct Case
    {
        const char *name;
        double dayBefore; // local midnight of the day before the change
        double hours; // length of the day of the change
    };
    for (const Case &c : {Case {"spring forward", 1711753200.0, 23}, Case {"fall back", 1729893600.0, 25}}) {
        SCOPED_TRACE(c.name);
        QList<UsageHistoryRecord> records;
        const Date start(c.dayBefore);
        // Spring gives (48 + 23) × 4 = 284 quarter hours and fall (48 + 25) × 4 = 292, covering
        // the three local days back to back.
        const int quarters = static_cast<int>((48 + c.hours) * 4);
        for (int i = 0; i < quarters; ++i) {
            auto r = record(0, 10 + i % 50);
            const Date from = start.addingSeconds(i * 900.0);
            // The times from record() are overwritten relative to the case start. Each record ends
            // where the next begins and is last observed 60 s before, so the sequence has no gap.
            r.intervalStart = r.firstObservedAt = from;
            r.peakObservedAt = from;
            r.intervalEnd = from.addingSeconds(900);
            r.lastObservedAt = from.addingSeconds(840);
            records.append(r);
        }
        // The test expects the same three local-day records for the day width and for the week
        // width.
        for (double width : {86400.0, 604800.0}) {
            const auto out = aggregate(records, width, start, start.addingSeconds((48 + c.hours) * 3600), berlin);
            ASSERT_EQ(out.size(), 3);
            EXPECT_EQ(out[0].intervalEnd.timeIntervalSince(out[0].intervalStart), 24 * 3600.0);
            EXPECT_EQ(out[1].intervalStart, start.addingSeconds(24 * 3600));
            // The middle day must last 23 or 25 real hours, which stepping by a fixed 86400
            // seconds would not give.
            EXPECT_EQ(out[1].intervalEnd.timeIntervalSince(out[1].intervalStart), c.hours * 3600);
            EXPECT_EQ(out[2].intervalEnd.timeIntervalSince(out[2].intervalStart), 24 * 3600.0);
        }
    }
}

TEST(HistoryChartReaderTest, RunsBreakAtGaps)
{
    struct Case
    {
        const char *name;
        double intervalGap;
        double observationGap;
        double secondStartShift; // moves the second record's start before the first's
        int expected;
    };
    // Gaps are in seconds: intervalGap runs from the first's end to the second's start, and
    // observationGap from the first's last observation to the second's first. Joining allows at
    // most 1 s and 300 s.
    const Case cases[] = {
        {"joined across short gaps", 1, 300, 0, 1},        {"interval gap too long", 1.5, 300, 0, 2},
        {"observation gap too long", 1, 301, 0, 2},        {"starts before the first", 0, 0, -16, 2},
        {"observed before the first ended", -5, -1, 0, 2}, // first observed before the first one's last observation
        {"overlapping intervals", -10, 0, 0, 1}, // overlapping intervals still join
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto first = record(0, 10);
        auto second = record(15, 20);
        // secondStartShift is in minutes, so -16 moves the start one minute before the first
        // record's start.
        second.intervalStart = first.intervalEnd.addingSeconds(c.intervalGap + c.secondStartShift * 60);
        second.firstObservedAt = first.lastObservedAt.addingSeconds(c.observationGap);
        second.peakObservedAt = second.firstObservedAt;
        // Keeps the start no later than the first observation. In the overlapping case 14 min 50 s
        // is pulled back to 14 min, equal to the first's last observation, and the records join.
        // In the -5/-1 case it is pulled to 13 min 59 s, before that observation, which splits
        // them.
        if (second.intervalStart > second.firstObservedAt)
            second.intervalStart = second.firstObservedAt;
        // Every case keeps both peaks in the first hourly bin, so only the gap rules decide
        // between one result and two.
        EXPECT_EQ(aggregate({first, second}, 3600).size(), c.expected)
            << c.intervalGap << " " << c.observationGap << " " << c.secondStartShift;
    }
}

TEST(HistoryChartReaderTest, UsageDropsStandAloneOtherEventsMerge)
{
    auto a = record(0, 10);
    auto b = record(15, 20);
    auto drop = record(30, 5);
    // A usageDrop keeps its record apart from both neighbours, and it comes back unchanged.
    drop.resetEvents = {event(HistoryResetEvent::Kind::usageDrop, t(31))};
    auto c = record(45, 10);
    c.resetEvents = {event(HistoryResetEvent::Kind::deadlineChanged, t(46))};
    auto d = record(60, 15);
    d.resetEvents = {event(HistoryResetEvent::Kind::priorDeadlinePassed, t(61))};
    // One daily bin holds all five records; a and b merge to 30 samples, and c and d merge with
    // both events kept in record order.
    const auto out = aggregate({a, b, drop, c, d}, 86400);
    ASSERT_EQ(out.size(), 3);
    EXPECT_EQ(out[0].sampleCount, 30);
    EXPECT_EQ(out[1], drop);
    EXPECT_EQ(out[2].resetEvents, (QList<HistoryResetEvent> {c.resetEvents[0], d.resetEvents[0]}));
}

TEST(HistoryChartReaderTest, MergeTakesPeakAndLatestFields)
{
    auto a = record(0, 40);
    auto b = record(15, 55);
    // Without a peak time, b's first observation becomes the merged peak time.
    b.peakObservedAt.reset();
    b.intervalMinutes = 5;
    // Large counts show that merging sums samples: 15 + 2 × 99 999 = 200 013.
    b.sampleCount = 99'999;
    auto c = record(30, 55);
    c.windowName = QStringLiteral("五小时");
    c.resetsAt = t(300);
    c.durationSeconds = 18000;
    c.lastUsedPercent = 12;
    c.sampleCount = 99'999;
    const auto out = aggregate({a, b, c}, 3600);
    ASSERT_EQ(out.size(), 1);
    const auto &m = out[0];
    // b and c both reach 55, and the merge keeps b's id, so the earlier of equal peaks wins.
    EXPECT_EQ(m.id, b.id);
    EXPECT_EQ(m.peakUsedPercent, 55);
    EXPECT_EQ(m.peakObservedAt, b.firstObservedAt);
    EXPECT_EQ(m.intervalMinutes, 5);
    // Name, reset time, duration and last usage come from the latest record, c.
    EXPECT_EQ(m.windowName, c.windowName);
    EXPECT_EQ(m.resetsAt, c.resetsAt);
    EXPECT_EQ(m.durationSeconds, c.durationSeconds);
    EXPECT_EQ(m.lastUsedPercent, 12);
    EXPECT_EQ(m.intervalStart, a.intervalStart);
    EXPECT_EQ(m.intervalEnd, c.intervalEnd);
    EXPECT_EQ(m.firstObservedAt, a.firstObservedAt);
    EXPECT_EQ(m.lastObservedAt, c.lastObservedAt);
    EXPECT_EQ(m.sampleCount, 15 + 2 * 99'999);

    // A record that merged with nothing comes out exactly as stored.
    auto alone = record(0, 40);
    alone.peakObservedAt.reset();
    // No merge also means no filling in: the missing peak time stays missing.
    EXPECT_EQ(aggregate({alone}, 3600), QList<UsageHistoryRecord> {alone});
}

TEST(HistoryChartReaderTest, RepeatedIdsAreTakenOnceWithinTheRecentWindow)
{
    // The same id right after itself is dropped; 129 records later it is taken again.
    auto first = record(0, 10);
    QList<UsageHistoryRecord> close = {first, first};
    // Were the copy taken, its start would come before the first's last observation, keeping it
    // apart and giving 2.
    EXPECT_EQ(aggregate(close, 60).size(), 1);

    QList<UsageHistoryRecord> far = {first};
    for (int i = 1; i <= 128; ++i)
        far.append(record(i * 15, 10));
    far.append(first);
    // 128 fresh ids come between the copies, so the repeat is 129 records back and counts again: 1
    // + 128 + 1 = 130. The 60 s width keeps each record in its own bin.
    EXPECT_EQ(aggregate(far, 60, t(0), t(200 * 15)).size(), 130);
}

TEST(HistoryChartReaderTest, WindowsAggregateIndependentlyInRecordOrder)
{
    auto a1 = record(0, 10, QStringLiteral("b"));
    auto b1 = record(0, 20, QStringLiteral("a"));
    auto a2 = record(15, 30, QStringLiteral("b"));
    auto claude = record(0, 5, QStringLiteral("z"));
    claude.provider = ProviderBrand::claude;
    auto b2 = record(15, 40, QStringLiteral("a"));
    // Three windows interleave, yet each merges its own two records ("a" to peak 40, "b" to 30),
    // so a record of another window does not break a run.
    const auto out = aggregate({a1, b1, a2, claude, b2}, 3600);
    ASSERT_EQ(out.size(), 3);
    EXPECT_EQ(out[0].provider, ProviderBrand::claude);
    EXPECT_EQ(out[1].windowID, QStringLiteral("a"));
    EXPECT_EQ(out[1].peakUsedPercent, 40);
    EXPECT_EQ(out[2].windowID, QStringLiteral("b"));
    EXPECT_EQ(out[2].peakUsedPercent, 30);
}

TEST(HistoryChartReaderTest, RecordsOutsideTheOpenRangeAreIgnored)
{
    const auto touchingStart = record(-15, 10);
    const auto touchingEnd = record(60, 10);
    // The range is open: ending exactly at the start or starting exactly at the end is no overlap.
    EXPECT_TRUE(aggregate({touchingStart, touchingEnd}, 3600, t(0), t(60)).isEmpty());
}

TEST(HistoryChartReaderTest, ReadsTheFilesInPlainAndBinnedMode)
{
    QTemporaryDir dir;
    // A run across the month change, each half in its own file, and a record that only touches the range.
    auto february = record(0, 10);
    auto march = record(15, 30);
    const Date monthChange(1709251200.0); // 2024-03-01 00:00 UTC
    february.intervalStart = february.firstObservedAt = monthChange.addingSeconds(-900);
    february.peakObservedAt = february.firstObservedAt;
    february.intervalEnd = monthChange;
    // February ends where March starts and is last observed 60 s earlier, so the two can join
    // across the file boundary.
    february.lastObservedAt = monthChange.addingSeconds(-60);
    march.intervalStart = march.firstObservedAt = monthChange;
    march.peakObservedAt = march.firstObservedAt;
    march.intervalEnd = monthChange.addingSeconds(900);
    march.lastObservedAt = monthChange.addingSeconds(840);
    auto touching = record(0, 50);
    touching.intervalStart = touching.firstObservedAt = monthChange.addingSeconds(900);
    touching.peakObservedAt = touching.firstObservedAt;
    touching.intervalEnd = monthChange.addingSeconds(1800);
    // touching starts exactly at the range end, so it is left out though it shares a file with
    // march.
    touching.lastObservedAt = monthChange.addingSeconds(1700);
    writeFile(dir.filePath(QStringLiteral("usage-2024-02.jsonl")), {february});
    writeFile(dir.filePath(QStringLiteral("usage-2024-03.jsonl")), {march, touching});

    const Date start = monthChange.addingSeconds(-3600);
    const Date end = monthChange.addingSeconds(900);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const std::optional<double> width :
         {std::optional<double>(), std::optional<double>(0.0), std::optional<double>(-5.0), std::optional<double>(inf),
          std::optional<double>(nan)}) {
        const auto plain = HistoryChartReader::readForChart(dir.path(), start, end, width, utc);
        EXPECT_EQ(plain, (QList<UsageHistoryRecord> {february, march}));
    }
    // Bins are anchored at start, one hour before the month change, so one two-hour bin holds both
    // records. They merge under march's id because 30 beats 10, with 15 + 15 samples.
    const auto binned = HistoryChartReader::readForChart(dir.path(), start, end, 7200.0, utc);
    ASSERT_EQ(binned.size(), 1);
    EXPECT_EQ(binned[0].id, march.id);
    EXPECT_EQ(binned[0].intervalStart, february.intervalStart);
    EXPECT_EQ(binned[0].sampleCount, 30);

    // A start before the epoch, an infinite end or a missing folder each yield an empty list
    // rather than an error.
    EXPECT_TRUE(HistoryChartReader::readForChart(dir.path(), Date(-1), end, 3600.0, utc).isEmpty());
    EXPECT_TRUE(HistoryChartReader::readForChart(dir.path(), start, Date(inf), 3600.0, utc).isEmpty());
    EXPECT_TRUE(
        HistoryChartReader::readForChart(dir.filePath(QStringLiteral("missing")), start, end, 3600.0, utc).isEmpty());
}
