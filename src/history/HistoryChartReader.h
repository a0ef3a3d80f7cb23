#pragma once

#include "history/HistoryCalendar.h"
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
// `calendar`. Throws what listing and streaming the files throw.
QList<UsageHistoryRecord> readForChart(const QString &directory, Date start, Date end,
                                       std::optional<double> aggregationSeconds, const HistoryCalendar &calendar);

// Folds two records of one window: `earlier` is the aggregate so far.
UsageHistoryRecord mergeForChart(const UsageHistoryRecord &earlier, const UsageHistoryRecord &newer);

// The streaming fold of the aggregation mode, one record at a time in file
// order. Per window it holds one unfinished record, the few fields of the
// last record that decide whether the next one continues its run, and the
// last 128 ids in a small table: its memory does not grow with the span.
class Aggregator final
{
public:
    Aggregator(Date start, Date end, double binSeconds, HistoryCalendar calendar);
    ~Aggregator();
    Aggregator(const Aggregator &) = delete;
    Aggregator &operator=(const Aggregator &) = delete;

    void add(const UsageHistoryRecord &record);
    // Hands out the result in record order; the aggregator is spent afterwards.
    QList<UsageHistoryRecord> finish();

private:
    struct Collector;

    Collector &collectorFor(const UsageHistoryRecord &record);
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
};

} // namespace HistoryChartReader
