#pragma once

#include "history/HistoryCalendar.h"
#include "history/HistoryRecords.h"

#include <QHash>
#include <QList>
#include <QString>
#include <deque>
#include <optional>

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
// order; memory per window is one unfinished record and its last 128 ids.
class Aggregator final
{
public:
    Aggregator(Date start, Date end, double binSeconds, HistoryCalendar calendar);

    void add(const UsageHistoryRecord &record);
    // Hands out the result in record order; the aggregator is spent afterwards.
    QList<UsageHistoryRecord> finish();

private:
    struct Collector
    {
        std::optional<UsageHistoryRecord> previous;
        std::optional<UsageHistoryRecord> aggregate;
        std::optional<Date> bin;
        std::deque<QUuid> recentIDs;
    };

    std::optional<Date> binOf(Date point);

    Date m_start;
    Date m_end;
    double m_binSeconds;
    HistoryCalendar m_calendar;
    std::optional<HistoryCalendar::Interval> m_lastDay;
    QHash<QString, Collector> m_collectors;
    QList<UsageHistoryRecord> m_result;
};

} // namespace HistoryChartReader
