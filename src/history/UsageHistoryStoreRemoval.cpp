// History removal of UsageHistoryStore: the file work runs off the main
// thread while what needs the recorder waits.

#include "history/UsageHistoryStoreRemoval.h"

#include "history/HistoryStorage.h"
#include "history/UsageHistoryRecorder.h"
#include "platform/BackgroundTask.h"

void UsageHistoryStore::removeHistory(Date before)
{
    m_queries->cancelChart();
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
        [this](const std::shared_ptr<Removal> &finished) { completeRemoval(finished); });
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

void UsageHistoryStore::applyRemoval(Date before, const std::optional<QString> &error)
{
    // The deletion made the readers forget what they had learnt of the files.
    m_queries->forgetPreviousMonth();
    // A chart request made while the deletion ran may have read files the
    // deletion was still rewriting: it goes stale here and is asked again.
    const auto overtaken = m_queries->takeChartRequest();
    if (overtaken)
        setIsLoading(false);
    applyRemovalOutcome(before, error);
    if (overtaken)
        refresh(overtaken->start, overtaken->end, overtaken->aggregation);
}

void UsageHistoryStore::applyRemovalOutcome(Date before, const std::optional<QString> &error)
{
    if (error) {
        m_queries->archiveChanged();
        m_queries->forgetChart();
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
    m_queries->archiveChanged();
    m_queries->forgetChart();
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
