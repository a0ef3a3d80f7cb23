// Chart queries, the reset list and history removal of UsageHistoryStore.

#include "history/HistoryDeletion.h"
#include "history/HistoryFileReader.h"
#include "history/HistoryStorage.h"
#include "history/ResetHistoryArchive.h"
#include "history/UsageHistoryRecorder.h"
#include "history/UsageHistoryStore.h"
#include "history/UsageHistoryStoreJobs.h"
#include "platform/BackgroundTask.h"

#include <QHash>
#include <algorithm>

namespace {

// Background reads run below the default priority so that they never crowd out the UI's own work.
constexpr int utilityPriority = -1;
// Reading ahead waits for everything else.
constexpr int backgroundPriority = -2;

bool overlaps(const UsageHistoryRecord &record, Date start, Date end)
{
    return record.firstObservedAt < end && !(record.lastObservedAt < start);
}

// A background read's records, or the text of why it failed.
template<typename Records> struct ReadOutcome
{
    Records records;
    std::optional<QString> error;
};

void sortNewestFirst(QList<HistoryResetRecord> &records)
{
    std::stable_sort(records.begin(), records.end(),
                     [](const auto &a, const auto &b) { return a.observedAt > b.observedAt; });
}

// Everything before this is what a confirmed deletion is meant to remove,
// while it runs (`deleting`) or after a kill or a failure cut it short: no
// read shows it. Nothing when no deletion is unfinished.
std::optional<Date> hiddenBefore(const QString &directory, std::optional<Date> deleting)
{
    std::optional<Date> hidden;
    for (const std::optional<Date> &cutOff : {deleting, HistoryDeletion::unfinishedCutOff(directory)}) {
        if (cutOff && isValidHistoryDate(*cutOff) && (!hidden || *cutOff > *hidden))
            hidden = cutOff;
    }
    return hidden;
}

} // namespace

QList<UsageHistoryRecord> UsageHistoryStore::pendingRecords() const
{
    if (m_removal) {
        // The worker owns the recorder now: answer from what it held when the deletion began.
        QList<UsageHistoryRecord> kept;
        for (const auto &record : m_removal->pendingSnapshot) {
            if (record.intervalEnd > m_removal->before)
                kept.append(record);
        }
        return kept;
    }
    return m_recorder ? m_recorder->pendingRecords() : QList<UsageHistoryRecord> {};
}

qint64 UsageHistoryStore::recorderResetRevision() const
{
    if (m_removal)
        return m_removal->resetRevisionSnapshot;
    return m_recorder ? m_recorder->resetRevision() : 0;
}

void UsageHistoryStore::refresh(Date start, Date end, std::optional<double> aggregationSeconds)
{
    ++m_queryGeneration;
    if (m_queryTask)
        m_queryTask->cancel();

    if (m_demoRecords) {
        QList<UsageHistoryRecord> shown;
        for (const auto &record : std::as_const(*m_demoRecords)) {
            if (overlaps(record, start, end))
                shown.append(record);
        }
        setRecords(std::move(shown));
        setIsLoading(false);
        return;
    }

    QList<UsageHistoryRecord> pending = pendingRecords();
    const bool sameAggregation = m_cachedAggregation.has_value() == aggregationSeconds.has_value()
        && (!aggregationSeconds || *m_cachedAggregation == *aggregationSeconds);
    if (m_cachedRange && !(m_cachedRange->first > start) && !(m_cachedRange->second < end)
        && m_cachedArchiveRevision == m_archiveRevision && sameAggregation) {
        applyChart(m_cachedArchive, pending, start, end);
        setIsLoading(false);
        refreshStorageSize();
        return;
    }

    // One read covers the visible span once more on either side, so scrolling by a span needs no read.
    const double span = end.timeIntervalSince(start);
    const Date readStart = std::max(start.addingSeconds(-span), Date(0.0));
    const Date readEnd = end.addingSeconds(span);
    setIsLoading(true);

    auto job = std::make_shared<Job>();
    job->generation = m_queryGeneration;
    job->start = start;
    job->end = end;
    job->aggregation = aggregationSeconds;
    m_queryTask = job;
    auto *delay = new QTimer(this);
    delay->setSingleShot(true);
    job->delay = delay;
    const qint64 revision = m_archiveRevision;
    connect(delay, &QTimer::timeout, this,
            [this, job, pending = std::move(pending), start, end, readStart, readEnd, aggregationSeconds, revision] {
                if (job->delay)
                    job->delay->deleteLater();
                if (job->cancelled)
                    return;
                startChartRead(job, pending, start, end, readStart, readEnd, aggregationSeconds, revision);
            });
    delay->start(m_queryDelayMilliseconds);
}

void UsageHistoryStore::startChartRead(const std::shared_ptr<Job> &job, QList<UsageHistoryRecord> pending, Date start,
                                       Date end, Date readStart, Date readEnd, std::optional<double> aggregation,
                                       qint64 revision)
{
    std::optional<Date> deleting;
    if (m_removal)
        deleting = m_removal->before;
    BackgroundTask::runOnPool(
        this,
        [read = m_readChart, directory = m_directory, calendar = m_calendar(), readStart, readEnd, aggregation,
         deleting] {
            ReadOutcome<QList<UsageHistoryRecord>> outcome;
            outcome.error = failureDescription(directory, [&] {
                // A read returns only records ending after its start: none ending at or before the cut-off.
                Date from = readStart;
                if (const auto hidden = hiddenBefore(directory, deleting); hidden && *hidden > from)
                    from = *hidden;
                if (!(from > readEnd))
                    outcome.records = read(directory, from, readEnd, aggregation, calendar);
            });
            return outcome;
        },
        [this, job, pending = std::move(pending), start, end, readStart, readEnd, aggregation,
         revision](const ReadOutcome<QList<UsageHistoryRecord>> &outcome) {
            finishChartJob(job, outcome.records, outcome.error, pending, start, end, revision, aggregation, readStart,
                           readEnd);
        },
        utilityPriority);
}

void UsageHistoryStore::finishChartJob(const std::shared_ptr<Job> &job, const QList<UsageHistoryRecord> &result,
                                       const std::optional<QString> &error, const QList<UsageHistoryRecord> &pending,
                                       Date start, Date end, qint64 revision, std::optional<double> aggregation,
                                       Date readStart, Date readEnd)
{
    if (job->generation != m_queryGeneration || job->cancelled)
        return;
    setIsLoading(false);
    if (error) {
        setRecords({});
        reportReadFailure(QStringLiteral("历史记录暂不可读：") + *error);
        return;
    }
    m_cachedRange = std::pair {readStart, readEnd};
    m_cachedAggregation = aggregation;
    m_cachedArchiveRevision = revision;
    m_cachedArchive = result;
    applyChart(result, pending, start, end);
    refreshStorageSize();
}

void UsageHistoryStore::applyChart(const QList<UsageHistoryRecord> &archived, const QList<UsageHistoryRecord> &pending,
                                   Date start, Date end)
{
    QList<UsageHistoryRecord> merged;
    QHash<QUuid, qsizetype> indexByID;
    auto put = [&](const UsageHistoryRecord &record) {
        const auto found = indexByID.constFind(record.id);
        if (found != indexByID.constEnd()) {
            merged[*found] = record;
        } else {
            indexByID.insert(record.id, merged.size());
            merged.append(record);
        }
    };
    for (const auto &record : archived)
        put(record);
    // Open buckets replace their stored copy, so the newest readings show without a read.
    for (const auto &record : pending) {
        if (overlaps(record, start, end))
            put(record);
    }
    std::stable_sort(merged.begin(), merged.end(),
                     [](const auto &a, const auto &b) { return a.firstObservedAt < b.firstObservedAt; });
    const std::optional<Date> earliest
        = merged.isEmpty() ? std::nullopt : std::optional<Date>(merged.constFirst().firstObservedAt);
    setRecords(std::move(merged));
    if (earliest && (!m_firstRecordedAt || *earliest < *m_firstRecordedAt))
        setFirstRecordedAt(earliest);
}

void UsageHistoryStore::refreshResetHistory()
{
    if (m_demoRecords) {
        QList<HistoryResetRecord> built;
        QHash<QUuid, qsizetype> indexByID;
        for (const auto &record : std::as_const(*m_demoRecords)) {
            for (const auto &event : record.resetEvents) {
                if (event.kind != HistoryResetEvent::Kind::usageDrop)
                    continue;
                const HistoryResetRecord reset = ResetHistoryArchive::rowFor(record, event);
                const auto found = indexByID.constFind(event.id);
                if (found != indexByID.constEnd()) {
                    built[*found] = reset;
                } else {
                    indexByID.insert(event.id, built.size());
                    built.append(reset);
                }
            }
        }
        sortNewestFirst(built);
        setResetHistory(std::move(built));
        setIsLoadingResetHistory(false);
        return;
    }

    const qint64 revision = recorderResetRevision();
    if (m_cachedResetRevision == revision && !m_isLoadingResetHistory)
        return;
    ++m_resetQueryGeneration;
    if (m_resetQueryTask)
        m_resetQueryTask->cancel();
    setIsLoadingResetHistory(true);

    auto job = std::make_shared<Job>();
    job->generation = m_resetQueryGeneration;
    m_resetQueryTask = job;
    std::optional<Date> deleting;
    if (m_removal)
        deleting = m_removal->before;
    BackgroundTask::runOnPool(
        this,
        [directory = m_directory, deleting, cancelled = askingFor(m_cancellation)] {
            ReadOutcome<QList<HistoryResetRecord>> outcome;
            outcome.error = failureDescription(directory, [&] {
                outcome.records = ResetHistoryArchive::read(directory, cancelled);
                if (const auto hidden = hiddenBefore(directory, deleting))
                    outcome.records.removeIf([&](const HistoryResetRecord &row) { return row.observedAt < *hidden; });
            });
            return outcome;
        },
        [this, job, revision](const ReadOutcome<QList<HistoryResetRecord>> &outcome) {
            finishResetJob(job, outcome.records, outcome.error, revision);
        },
        utilityPriority);
}

void UsageHistoryStore::finishResetJob(const std::shared_ptr<Job> &job, const QList<HistoryResetRecord> &result,
                                       const std::optional<QString> &error, qint64 revision)
{
    if (job->generation != m_resetQueryGeneration || job->cancelled)
        return;
    setIsLoadingResetHistory(false);
    if (error) {
        reportReadFailure(QStringLiteral("重置历史暂不可读：") + *error);
        return;
    }
    QList<HistoryResetRecord> sorted = result;
    sortNewestFirst(sorted);
    setResetHistory(std::move(sorted));
    m_cachedResetRevision = revision;
    refreshStorageSize();
}

void UsageHistoryStore::closePanel()
{
    ++m_resetQueryGeneration;
    if (m_resetQueryTask)
        m_resetQueryTask->cancel();
    setResetHistory({});
    setIsLoadingResetHistory(false);
    m_cachedResetRevision.reset();

    ++m_queryGeneration;
    if (m_queryTask)
        m_queryTask->cancel();
    setIsLoading(false);
    setRecords({});

    m_cachedRange.reset();
    m_cachedArchive.clear();
}

void UsageHistoryStore::removeHistory(Date before)
{
    ++m_queryGeneration;
    if (m_queryTask)
        m_queryTask->cancel();
    setIsLoading(false);

    if (!m_recorder) {
        applyRemoval(before, std::nullopt);
        return;
    }
    if (m_removal) {
        m_afterRemoval.append([this, before] { removeHistory(before); });
        return;
    }

    auto removal = std::make_shared<Removal>();
    removal->before = before;
    removal->pendingSnapshot = m_recorder->pendingRecords();
    removal->resetRevisionSnapshot = m_recorder->resetRevision();
    m_removal = removal;
    // Rewriting months of history can take seconds; the panel stays responsive meanwhile.
    BackgroundTask::runOnPool(
        this,
        [recorder = m_recorder.get(), removal, at = m_clock(), steps = m_deletionSteps, directory = m_directory] {
            removal->complete(failureDescription(directory, [&] { recorder->remove(removal->before, at, steps); }));
            return removal;
        },
        [this](const std::shared_ptr<Removal> &removal) { completeRemoval(removal); });
}

void UsageHistoryStore::waitForRemoval()
{
    if (!m_removal)
        return;
    const auto removal = m_removal;
    removal->wait();
    completeRemoval(removal);
}

void UsageHistoryStore::completeRemoval(const std::shared_ptr<Removal> &removal)
{
    if (removal->applied)
        return;
    removal->applied = true;
    m_removal.reset();
    applyRemoval(removal->before, removal->error);

    // Replay what waited for the recorder, in order; a replayed deletion queues the rest again.
    QList<std::function<void()>> waiting = std::move(m_afterRemoval);
    m_afterRemoval.clear();
    for (qsizetype i = 0; i < waiting.size(); ++i) {
        if (m_removal) {
            m_afterRemoval.append(waiting.mid(i));
            break;
        }
        waiting[i]();
    }
}

void UsageHistoryStore::learnPreviousMonth(Date now)
{
    int year = 0;
    int month = 0;
    HistoryStorage::yearAndMonth(now, &year, &month);
    const int current = year * 12 + month;
    if (m_learningPreviousMonth || m_monthWithPreviousLearnt == current)
        return;
    m_learningPreviousMonth = true;
    BackgroundTask::runOnPool(
        this,
        [directory = m_directory, now, cancelled = askingFor(m_cancellation)] {
            // Failing to read ahead costs nothing: the chart read meets the same failure and reports it.
            bool done = true;
            failureDescription(directory,
                               [&] { done = HistoryFileReader::learnPreviousMonth(directory, now, cancelled); });
            return done;
        },
        [this, current](bool done) {
            m_learningPreviousMonth = false;
            if (done)
                m_monthWithPreviousLearnt = current;
        },
        backgroundPriority);
}

void UsageHistoryStore::applyRemoval(Date before, const std::optional<QString> &error)
{
    // The deletion made the readers forget what they had learnt of the files.
    m_monthWithPreviousLearnt = -1;
    // A chart request made while the deletion ran may have read files the
    // deletion was still rewriting: it goes stale here and is asked again.
    std::shared_ptr<Job> overtaken;
    if (m_queryTask && !m_queryTask->cancelled && m_queryTask->generation == m_queryGeneration) {
        overtaken = m_queryTask;
        ++m_queryGeneration;
        m_queryTask->cancel();
        setIsLoading(false);
    }
    applyRemovalOutcome(before, error);
    if (overtaken)
        refresh(overtaken->start, overtaken->end, overtaken->aggregation);
}

void UsageHistoryStore::applyRemovalOutcome(Date before, const std::optional<QString> &error)
{
    if (error) {
        ++m_archiveRevision;
        m_cachedRange.reset();
        m_cachedArchive.clear();
        refreshStorageSize();
        invalidateResetHistory(before);
        setErrorMessage(QStringLiteral("清理未完成：") + *error);
        bumpRevision();
        return;
    }

    std::optional<Date> earliest;
    if (m_demoRecords) {
        m_demoRecords->removeIf([before](const auto &record) { return !(record.intervalEnd > before); });
        for (const auto &record : std::as_const(*m_demoRecords)) {
            if (!earliest || record.firstObservedAt < *earliest)
                earliest = record.firstObservedAt;
        }
    } else if (m_recorder) {
        earliest = m_recorder->firstRecordedAt();
    }
    setFirstRecordedAt(earliest);
    ++m_archiveRevision;
    m_cachedArchive.clear();
    m_cachedRange.reset();
    QList<UsageHistoryRecord> kept;
    for (const auto &record : std::as_const(m_records)) {
        if (record.intervalEnd > before)
            kept.append(record);
    }
    setRecords(std::move(kept));
    invalidateResetHistory(before);
    setErrorMessage(std::nullopt);
    refreshStorageSize();
    bumpRevision();
}

void UsageHistoryStore::invalidateResetHistory(Date before)
{
    const bool reload = m_cachedResetRevision || m_isLoadingResetHistory || m_demoRecords;
    ++m_resetQueryGeneration;
    if (m_resetQueryTask)
        m_resetQueryTask->cancel();
    setIsLoadingResetHistory(false);
    m_cachedResetRevision.reset();
    QList<HistoryResetRecord> kept;
    for (const auto &record : std::as_const(m_resetHistory)) {
        if (!(record.observedAt < before))
            kept.append(record);
    }
    setResetHistory(std::move(kept));
    if (reload)
        refreshResetHistory();
}
