#pragma once

#include "history/HistoryCalendar.h"
#include "history/HistoryReadOptions.h"
#include "history/HistoryRecords.h"

#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

// The query behind the history charts. Without a bin width it returns the
// stored records that overlap the range; with one it folds each quota window's
// records into one record per bin and unbroken run while it streams the files,
// so a long range gives a bounded number of records that still carry each
// bin's peak, the latest values and every reset event.
namespace HistoryChartReader {

// Records of `directory` overlapping [start, end] (open bounds), sorted in
// record order. Bins of `aggregationSeconds` (plain records when absent, not
// finite or not positive); a width of one day or more gives calendar days of
// `calendar`. Throws what listing and streaming the files throw, and
// HistoryFileReader::ReadCancelled once the options' `cancelled` says so.
QList<UsageHistoryRecord> readForChart(const QString &directory, Date start, Date end,
                                       std::optional<double> aggregationSeconds, const HistoryCalendar &calendar,
                                       const HistoryReadOptions &options = {});

// Folds two records of one window: `earlier` is the aggregate so far.
UsageHistoryRecord mergeForChart(const UsageHistoryRecord &earlier, const UsageHistoryRecord &newer);

// The streaming fold of the aggregation mode, one record at a time in file
// order. Per window it holds one unfinished record, the few fields of the
// last record that decide whether the next one continues its run, and the
// last 128 ids in a small table: its memory does not grow with the span.
//
// One file folded alone gives a month summary: each window's finished
// records, its unfinished one, how its first record would meet the run before
// and the ids it took. Continuing an aggregator with it gives exactly what
// adding the file's records one by one would, unless a record of it repeats
// one of the ids taken just before it: then addMonth refuses it.
class Aggregator final
{
public:
    struct MonthSummary;

    Aggregator(Date start, Date end, double binSeconds, HistoryCalendar calendar);
    ~Aggregator();
    Aggregator(const Aggregator &) = delete;
    Aggregator &operator=(const Aggregator &) = delete;

    void add(const UsageHistoryRecord &record);
    // Hands out the result in record order; the aggregator is spent afterwards.
    QList<UsageHistoryRecord> finish();

    // Starts the fold of one file alone, to be summarised.
    void beginMonth() { m_perWindow = true; }
    // The summary of what this aggregator, started afresh for one file, has
    // taken; the aggregator is spent afterwards.
    std::shared_ptr<MonthSummary> summarize();
    // Goes on as if the summarised file's records came now; false, with nothing
    // changed, when one of them would have been dropped as a repeat.
    bool addMonth(const MonthSummary &summary);

private:
    struct Collector;

    Collector &collectorFor(ProviderBrand provider, const QString &windowID);
    Collector *existingCollector(ProviderBrand provider, const QString &windowID) const;
    Date binOf(Date point);

    Date m_start;
    Date m_end;
    double m_binSeconds;
    HistoryCalendar m_calendar;
    std::optional<HistoryCalendar::Interval> m_lastDay;
    // In the order the windows first appeared; found by window id once there are many.
    std::vector<std::unique_ptr<Collector>> m_collectors;
    QHash<QString, Collector *> m_byWindowID[2];
    Collector *m_last = nullptr;
    QList<UsageHistoryRecord> m_result;
    // Set while one file is folded alone for a summary.
    bool m_perWindow = false;
    // What decides whether a summary serves other ranges too.
    qint64 m_outside = 0;
    std::optional<Date> m_earliestEnd;
    std::optional<Date> m_latestStart;
    bool m_anchoredDays = false;
};

// The summary of one file's records for one range and bin width.
struct Aggregator::MonthSummary
{
    struct RunStart
    {
        Date intervalStart;
        Date firstObservedAt;
        bool usageDrop = false;
    };
    struct RunEnd
    {
        Date intervalStart;
        Date intervalEnd;
        Date lastObservedAt;
        bool usageDrop = false;
    };
    struct Window
    {
        ProviderBrand provider = ProviderBrand::codex;
        QString windowID;
        RunStart head;
        Date headBin;
        QList<UsageHistoryRecord> finished;
        UsageHistoryRecord open;
        Date openBin;
        RunEnd tail;
        // The first and the last 128 ids taken, oldest first, and how many there were.
        QList<QUuid> firstIDs;
        QList<QUuid> lastIDs;
        qint64 taken = 0;
    };
    std::vector<Window> windows;
    // Every record the file gave passed the range: the summary serves any
    // range that all of them meet (openly), between these two dates.
    bool everyRecordInside = false;
    Date earliestEnd;
    Date latestStart;
    // Day bins came from the calendar alone, never from the range's start.
    bool calendarDays = false;

    // About the memory it takes.
    std::size_t bytes() const;
};

} // namespace HistoryChartReader
