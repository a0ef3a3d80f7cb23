#pragma once

#include "history/HistoryCalendar.h"
#include "history/HistoryReadOptions.h"
#include "history/HistoryRecords.h"
#include "platform/Date.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class Cancellation;

// The chart and reset-list reads behind UsageHistoryStore. It keeps the
// widened range it read last with what that read returned, which answers every
// chart request it covers; reads the history folder off the main thread for
// the rest (a chart read after a short delay, so that a burst of requests
// reads once); and drops whatever a newer request, closing the panel or a
// deletion overtook. It publishes nothing: the store turns its answers into
// published values. Main thread only.
class UsageHistoryQueries final : public QObject
{
    Q_OBJECT

public:
    // One chart read of the history folder: records of [start, end], in bins
    // of `aggregation` seconds when given. Throws on a storage error.
    using ChartRead = std::function<QList<UsageHistoryRecord>(
        const QString &directory, Date start, Date end, std::optional<double> aggregation, const HistoryCalendar &)>;

    struct Options
    {
        QString directory;
        // The user's calendar for chart day bins, asked at every read.
        std::function<HistoryCalendar()> calendar = &HistoryCalendar::current;
        int delayMilliseconds = 120;
        // The chart read, run off the main thread; the history files' own when empty.
        ChartRead readChart = {};
        // How the history files are read; reads are cancelled by stop() alone.
        HistoryReadOptions reads = {};
        // The cut-off of the deletion running at the moment, if any: no read shows what lies before it.
        std::function<std::optional<Date>()> deleting = {};
    };

    // What a chart request asked for.
    struct ChartRequest
    {
        Date start;
        Date end;
        std::optional<double> aggregation;
    };

    explicit UsageHistoryQueries(Options options, QObject *parent = nullptr);
    ~UsageHistoryQueries() override;

    // A chart request, with the records of the open buckets as they are now.
    // When the last read covers it: what to show, at once. Otherwise nothing,
    // and the answer comes later (chartReadEnded, then chartAnswered or chartReadFailed).
    std::optional<QList<UsageHistoryRecord>> chart(ChartRequest request, QList<UsageHistoryRecord> pending);
    // Drops the chart request that waits or reads.
    void cancelChart();
    // Drops the chart request that waits, reads or was answered last, unless
    // something overtook it already, and gives what it asked for.
    std::optional<ChartRequest> takeChartRequest();
    // The stored records may have changed: the next request reads again.
    void archiveChanged();
    // Lets go of what the last chart read returned.
    void forgetChart();

    // Starts a read of the reset list unless the list is loaded for the
    // recorder's `resetRevision` and none runs; true when one started.
    bool readResetList(qint64 resetRevision);
    // A reset list is loaded or loading: news of resets should read it again.
    bool resetListInUse() const;
    // Drops the running reset-list read and what was loaded.
    void dropResetList();

    // Reads the month before `now`'s ahead once it has settled, in the
    // background, so that the first chart reaching back into it bisects instead
    // of reading the file whole (HistoryFileReader::learnPreviousMonth).
    void learnPreviousMonth(Date now);
    // What was learnt of the files is gone: the next tick reads ahead again.
    void forgetPreviousMonth();

    // The running and every later read give up at their next read from a
    // file, and the requests that wait or read are dropped.
    void stop();

    // Demo mode reads no file: the demo records that meet [start, end], in their own order.
    static QList<UsageHistoryRecord> demoChart(const QList<UsageHistoryRecord> &records, Date start, Date end);
    // The demo records' usage drops as reset rows, newest first.
    static QList<HistoryResetRecord> demoResetList(const QList<UsageHistoryRecord> &records);

signals:
    // A chart read still wanted has ended; its outcome follows at once.
    void chartReadEnded();
    void chartAnswered(const QList<UsageHistoryRecord> &records);
    // `failure`: the text shown after the operation's prefix.
    void chartReadFailed(const QString &failure);
    void resetListReadEnded();
    // Newest first.
    void resetListAnswered(const QList<HistoryResetRecord> &rows);
    void resetListReadFailed(const QString &failure);

private:
    struct Job;
    template<typename Records> struct Outcome;
    // The widened range the last chart read covered, what else it asked and
    // what it returned.
    struct LastRead
    {
        Date start;
        Date end;
        std::optional<double> aggregation;
        qint64 archiveRevision = 0;
        QList<UsageHistoryRecord> records;
    };

    void startChartRead(const std::shared_ptr<Job> &job, QList<UsageHistoryRecord> pending, Date readStart,
                        Date readEnd, qint64 revision);
    void finishChartRead(const std::shared_ptr<Job> &job, const Outcome<QList<UsageHistoryRecord>> &outcome,
                         const QList<UsageHistoryRecord> &pending, Date readStart, Date readEnd, qint64 revision);
    void finishResetListRead(const std::shared_ptr<Job> &job, const Outcome<QList<HistoryResetRecord>> &outcome,
                             qint64 revision);
    void cancelResetListRead();
    std::optional<Date> deleting() const;

    QString m_directory;
    std::function<HistoryCalendar()> m_calendar;
    int m_delayMilliseconds;
    // Cancelled at stop: the reads still running give up instead of holding the quit up.
    std::shared_ptr<Cancellation> m_cancellation;
    HistoryReadOptions m_reads;
    ChartRead m_readChart;
    std::function<std::optional<Date>()> m_deleting;

    std::shared_ptr<Job> m_queryTask;
    qint64 m_archiveRevision = 0;
    std::optional<LastRead> m_lastRead;

    // The reset-list read that runs, if any.
    std::shared_ptr<Job> m_resetQueryTask;
    std::optional<qint64> m_cachedResetRevision;

    // The month (year × 12 + month) whose previous month's order is known, and
    // whether a background read is learning it.
    int m_monthWithPreviousLearnt = -1;
    bool m_learningPreviousMonth = false;
};
