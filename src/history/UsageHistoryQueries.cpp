/*
 * Answers chart and reset-list requests from the main thread by running reads on the background
 * pool and reporting the results through signals. A chart request waits on a single-shot timer,
 * reads a range widened by one visible span on each side, and keeps that range in m_lastRead.
 * Later requests inside it, with the same archive revision and aggregation, are answered at once
 * by merging in the pending open buckets. Each request is a Job that the next request cancels, and
 * a cancelled job's outcome is dropped. Every read hides what lies before the latest deletion
 * cut-off.
 */
#include "history/UsageHistoryQueries.h"

#include "history/HistoryChartReader.h"
#include "history/HistoryDeletion.h"
#include "history/HistoryFileReader.h"
#include "history/HistoryStorage.h"
#include "history/ResetHistoryArchive.h"
#include "platform/BackgroundTask.h"
#include "platform/Cancellation.h"

#include <QHash>
#include <QPointer>
#include <QTimer>
#include <algorithm>

namespace {

// Background reads run below the default priority so that they never crowd out the UI's own work.
constexpr int utilityPriority = -1;
// Reading ahead waits for everything else.
constexpr int backgroundPriority = -2;

bool overlaps(const UsageHistoryRecord &record, Date start, Date end)
{
    // A record ending exactly at `start` counts, but one starting exactly at `end` does not: for
    // the range 10 to 20, a record from 5 to 10 overlaps, while one from 20 to 25 does not.
    return record.firstObservedAt < end && !(record.lastObservedAt < start);
}

void sortNewestFirst(QList<HistoryResetRecord> &records)
{
    // Stable, so rows observed at the same moment keep their order.
    std::stable_sort(records.begin(), records.end(),
                     [](const auto &a, const auto &b) { return a.observedAt > b.observedAt; });
}

// Everything before this is what a confirmed deletion is meant to remove,
// while it runs (`deleting`) or after a kill or a failure cut it short: no
// read shows it. Nothing when no deletion is unfinished.
std::optional<Date> hiddenBefore(const QString &directory, std::optional<Date> deleting)
{
    // Takes the later of the two cut-offs and ignores invalid dates: cut-offs at 100 and 200
    // seconds give 200.
    std::optional<Date> hidden;
    for (const std::optional<Date> &cutOff : {deleting, HistoryDeletion::unfinishedCutOff(directory)}) {
        if (cutOff && isValidHistoryDate(*cutOff) && (!hidden || *cutOff > *hidden))
            hidden = cutOff;
    }
    return hidden;
}

// Asks `cancellation` for a read running off the main thread, keeping it alive while the read runs.
std::function<bool()> askingFor(std::shared_ptr<Cancellation> cancellation)
{
    // The lambda holds a shared pointer, so the Cancellation outlives this object while any read
    // still holds the function.
    return [cancellation = std::move(cancellation)] { return cancellation->isCancelled(); };
}

// The history files' own chart read.
UsageHistoryQueries::ChartRead readHistoryFiles(HistoryReadOptions reads)
{
    return [reads = std::move(reads)](const QString &directory, Date start, Date end, std::optional<double> aggregation,
                                      const HistoryCalendar &calendar) {
        return HistoryChartReader::readForChart(directory, start, end, aggregation, calendar, reads);
    };
}

// Puts `row` in the place of the row of `rows` with its id, or appends it.
template<typename Row> void putByID(QList<Row> &rows, QHash<QUuid, qsizetype> &indexByID, Row row)
{
    // A later row with the same id replaces the earlier one in its place, so the list keeps the
    // position of first arrival.
    const auto found = indexByID.constFind(row.id);
    if (found != indexByID.constEnd()) {
        rows[*found] = std::move(row);
    } else {
        indexByID.insert(row.id, rows.size());
        rows.append(std::move(row));
    }
}

// The records read, with the open buckets that meet [start, end] in place of
// their stored copies (so the newest readings show without a read), earliest
// observation first.
QList<UsageHistoryRecord> merged(const QList<UsageHistoryRecord> &archived, const QList<UsageHistoryRecord> &pending,
                                 Date start, Date end)
{
    // A pending bucket replaces its stored copy only when it meets [start, end]; pending buckets
    // outside that range are ignored.
    QList<UsageHistoryRecord> result;
    QHash<QUuid, qsizetype> indexByID;
    for (const auto &record : archived)
        putByID(result, indexByID, record);
    for (const auto &record : pending) {
        if (overlaps(record, start, end))
            putByID(result, indexByID, record);
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const auto &a, const auto &b) { return a.firstObservedAt < b.firstObservedAt; });
    return result;
}

} // namespace

// One chart or reset-list request; cancelled once anything overtakes it. Only
// the main thread touches it.
struct UsageHistoryQueries::Job
{
    bool cancelled = false;
    QPointer<QTimer> delay;
    // What a chart request asked for, so that it can be asked again.
    ChartRequest request;

    void cancel()
    {
        cancelled = true;
        // Stopping the timer keeps its timeout from starting a read. A pool read that has already
        // started still finishes, and its finish step then sees the cancelled flag.
        if (delay) {
            delay->stop();
            delay->deleteLater();
        }
    }
};

// A background read's records, or the text of why it failed.
template<typename Records> struct UsageHistoryQueries::Outcome
{
    Records records;
    std::optional<QString> error;
};

UsageHistoryQueries::UsageHistoryQueries(Options options, QObject *parent)
    : QObject(parent), m_directory(std::move(options.directory)),
      m_calendar(options.calendar ? std::move(options.calendar)
                                  : std::function<HistoryCalendar()>(&HistoryCalendar::current)),
      m_delayMilliseconds(options.delayMilliseconds), m_cancellation(std::make_shared<Cancellation>()),
      m_reads(std::move(options.reads)), m_deleting(std::move(options.deleting))
{
    // This must come before the next line, because readHistoryFiles captures a copy of m_reads;
    // the default chart read then carries the cancellation check.
    m_reads.cancelled = askingFor(m_cancellation);
    m_readChart = options.readChart ? std::move(options.readChart) : readHistoryFiles(m_reads);
}

UsageHistoryQueries::~UsageHistoryQueries()
{
    // Reads still running on the pool see the cancellation through their copies of the shared
    // pointer.
    m_cancellation->cancel();
}

std::optional<Date> UsageHistoryQueries::deleting() const
{
    return m_deleting ? m_deleting() : std::nullopt;
}

std::optional<QList<UsageHistoryRecord>> UsageHistoryQueries::chart(ChartRequest request,
                                                                    QList<UsageHistoryRecord> pending)
{
    cancelChart();
    // A cache hit needs the cached range to contain the request and the revision and aggregation
    // to match.
    if (m_lastRead && !(m_lastRead->start > request.start) && !(m_lastRead->end < request.end)
        && m_lastRead->archiveRevision == m_archiveRevision && m_lastRead->aggregation == request.aggregation)
        return merged(m_lastRead->records, pending, request.start, request.end);

    // One read covers the visible span once more on either side, so scrolling by a span needs no read.
    const double span = request.end.timeIntervalSince(request.start);
    // A request from 1000 to 2000 seconds reads from 0 to 3000. A request from 500 to 2000 would
    // start at -1000, so the start is held at 0.
    const Date readStart = std::max(request.start.addingSeconds(-span), Date(0.0));
    const Date readEnd = request.end.addingSeconds(span);

    auto job = std::make_shared<Job>();
    job->request = request;
    m_queryTask = job;
    auto *delay = new QTimer(this);
    delay->setSingleShot(true);
    job->delay = delay;
    // The revision is captured at request time, so a read that was requested before archiveChanged
    // is cached under the old revision and misses on the next request.
    const qint64 revision = m_archiveRevision;
    connect(delay, &QTimer::timeout, this, [this, job, pending = std::move(pending), readStart, readEnd, revision] {
        if (job->delay)
            job->delay->deleteLater();
        if (job->cancelled)
            return;
        startChartRead(job, pending, readStart, readEnd, revision);
    });
    delay->start(m_delayMilliseconds);
    return std::nullopt;
}

void UsageHistoryQueries::startChartRead(const std::shared_ptr<Job> &job, QList<UsageHistoryRecord> pending,
                                         Date readStart, Date readEnd, qint64 revision)
{
    BackgroundTask::runOnPool(
        this,
        [read = m_readChart, directory = m_directory, calendar = m_calendar(), readStart, readEnd,
         aggregation = job->request.aggregation, cutOff = deleting()] {
            Outcome<QList<UsageHistoryRecord>> outcome;
            outcome.error = failureDescription(directory, [&] {
                // A read returns only records ending after its start: none ending at or before the cut-off.
                Date from = readStart;
                if (const auto hidden = hiddenBefore(directory, cutOff); hidden && *hidden > from)
                    from = *hidden;
                // When the cut-off lies beyond readEnd, no read is done and the outcome holds an
                // empty list.
                if (!(from > readEnd))
                    outcome.records = read(directory, from, readEnd, aggregation, calendar);
            });
            return outcome;
        },
        [this, job, pending = std::move(pending), readStart, readEnd,
         revision](const Outcome<QList<UsageHistoryRecord>> &outcome) {
            finishChartRead(job, outcome, pending, readStart, readEnd, revision);
        },
        utilityPriority);
}

void UsageHistoryQueries::finishChartRead(const std::shared_ptr<Job> &job,
                                          const Outcome<QList<UsageHistoryRecord>> &outcome,
                                          const QList<UsageHistoryRecord> &pending, Date readStart, Date readEnd,
                                          qint64 revision)
{
    // A cancelled job emits nothing, not even chartReadEnded.
    if (job->cancelled)
        return;
    emit chartReadEnded();
    if (outcome.error) {
        emit chartReadFailed(*outcome.error);
        return;
    }
    // The cache keeps the unmerged records of the whole widened range, so later requests can merge
    // in their own pending buckets.
    m_lastRead = LastRead {readStart, readEnd, job->request.aggregation, revision, outcome.records};
    emit chartAnswered(merged(outcome.records, pending, job->request.start, job->request.end));
}

void UsageHistoryQueries::cancelChart()
{
    if (m_queryTask)
        m_queryTask->cancel();
}

std::optional<UsageHistoryQueries::ChartRequest> UsageHistoryQueries::takeChartRequest()
{
    // Hands back the request that is still waiting or reading and cancels it, so the caller can
    // ask for it again.
    if (!m_queryTask || m_queryTask->cancelled)
        return std::nullopt;
    const ChartRequest request = m_queryTask->request;
    cancelChart();
    return request;
}

void UsageHistoryQueries::archiveChanged()
{
    ++m_archiveRevision;
}

void UsageHistoryQueries::forgetChart()
{
    m_lastRead.reset();
}

bool UsageHistoryQueries::readResetList(qint64 resetRevision)
{
    // A call returns false without a read when the list is already cached for this revision and no
    // read is running. Otherwise it cancels any running read, starts a new one and returns true.
    if (m_cachedResetRevision == resetRevision && !m_resetQueryTask)
        return false;
    cancelResetListRead();

    auto job = std::make_shared<Job>();
    m_resetQueryTask = job;
    BackgroundTask::runOnPool(
        this,
        [directory = m_directory, cutOff = deleting(), reads = m_reads] {
            Outcome<QList<HistoryResetRecord>> outcome;
            outcome.error = failureDescription(directory, [&] {
                // This read may also migrate old reset events into the archive.
                outcome.records = ResetHistoryArchive::read(directory, reads);
                if (const auto hidden = hiddenBefore(directory, cutOff))
                    outcome.records.removeIf([&](const HistoryResetRecord &row) { return row.observedAt < *hidden; });
            });
            return outcome;
        },
        [this, job, resetRevision](const Outcome<QList<HistoryResetRecord>> &outcome) {
            finishResetListRead(job, outcome, resetRevision);
        },
        utilityPriority);
    return true;
}

void UsageHistoryQueries::finishResetListRead(const std::shared_ptr<Job> &job,
                                              const Outcome<QList<HistoryResetRecord>> &outcome, qint64 revision)
{
    if (job->cancelled)
        return;
    m_resetQueryTask.reset();
    emit resetListReadEnded();
    if (outcome.error) {
        emit resetListReadFailed(*outcome.error);
        return;
    }
    QList<HistoryResetRecord> sorted = outcome.records;
    sortNewestFirst(sorted);
    // The revision is recorded only on success, so after a failure the next call reads again.
    m_cachedResetRevision = revision;
    emit resetListAnswered(sorted);
}

bool UsageHistoryQueries::resetListInUse() const
{
    // In use while a list has been answered and not dropped, or while a read is running.
    return m_cachedResetRevision || m_resetQueryTask;
}

void UsageHistoryQueries::dropResetList()
{
    cancelResetListRead();
    m_cachedResetRevision.reset();
}

void UsageHistoryQueries::cancelResetListRead()
{
    if (m_resetQueryTask)
        m_resetQueryTask->cancel();
    m_resetQueryTask.reset();
}

void UsageHistoryQueries::learnPreviousMonth(Date now)
{
    int year = 0;
    int month = 0;
    HistoryStorage::yearAndMonth(now, &year, &month);
    // Months become a single number; for example year 2 and month 3 give 27. The flag keeps
    // read-aheads from overlapping.
    const int current = year * 12 + month;
    if (m_learningPreviousMonth || m_monthWithPreviousLearnt == current)
        return;
    m_learningPreviousMonth = true;
    BackgroundTask::runOnPool(
        this,
        [directory = m_directory, now, reads = m_reads] {
            // Failing to read ahead costs nothing: the chart read meets the same failure and reports it.
            bool done = true;
            // A thrown failure leaves `done` true, so a failing read-ahead is not retried in the
            // same month; a false result from learnPreviousMonth lets the next call try again.
            failureDescription(directory, [&] { done = HistoryFileReader::learnPreviousMonth(directory, now, reads); });
            return done;
        },
        [this, current](bool done) {
            m_learningPreviousMonth = false;
            if (done)
                m_monthWithPreviousLearnt = current;
        },
        backgroundPriority);
}

void UsageHistoryQueries::forgetPreviousMonth()
{
    m_monthWithPreviousLearnt = -1;
}

void UsageHistoryQueries::stop()
{
    // The shared Cancellation stays cancelled, so after this the reads stop at their cancellation
    // checks.
    m_cancellation->cancel();
    cancelResetListRead();
    cancelChart();
}

QList<UsageHistoryRecord> UsageHistoryQueries::demoChart(const QList<UsageHistoryRecord> &records, Date start, Date end)
{
    // Filters by the same overlap rule as merged, without reading any files.
    QList<UsageHistoryRecord> shown;
    for (const auto &record : records) {
        if (overlaps(record, start, end))
            shown.append(record);
    }
    return shown;
}

QList<HistoryResetRecord> UsageHistoryQueries::demoResetList(const QList<UsageHistoryRecord> &records)
{
    QList<HistoryResetRecord> built;
    QHash<QUuid, qsizetype> indexByID;
    for (const auto &record : records) {
        for (const auto &event : record.resetEvents) {
            if (event.kind != HistoryResetEvent::Kind::usageDrop)
                continue;
            // The rows are built with rowFor, as in the migration; a later event with the same id
            // replaces the earlier row.
            putByID(built, indexByID, ResetHistoryArchive::rowFor(record, event));
        }
    }
    sortNewestFirst(built);
    return built;
}
