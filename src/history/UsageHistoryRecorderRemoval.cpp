// Deleting history before a date: the recorder's side, around the file
// rewrites of HistoryDeletion.
#include "history/UsageHistoryRecorder.h"

#include "history/HistoryFileReader.h"
#include "history/HistoryReadCache.h"
#include "history/HistoryStorage.h"
#include "platform/SafeFile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Refuses the deletion, before anything changes, when one of the history's own
// files is a link: the rewrite would otherwise replace or read through it.
void refuseLinkedFiles(const QString &directory)
{
    for (const QString &name : SafeFile::listDirectory(directory)) {
        if (!HistoryStorage::isHistoryFileName(name))
            continue;
        const QString entryPath = directory + QLatin1Char('/') + name;
        struct stat target
        {
        };
        if (::stat(QFile::encodeName(entryPath).constData(), &target) != 0)
            continue;
        if (SafeFile::isSymbolicLink(entryPath))
            throw HistoryStorageError(HistoryStorageError::symbolicLink);
    }
}

QString utcText(Date date)
{
    const auto dateTime = date.toDateTime();
    return dateTime ? dateTime->toUTC().toString(Qt::ISODate) : QStringLiteral("?");
}

} // namespace

void UsageHistoryRecorder::finishInterruptedDeletion()
{
    const QString markerPath = m_directory + QLatin1Char('/') + QLatin1String(HistoryDeletion::cutOffMarkerName);
    const HistoryDeletion::CutOffMarker marker = HistoryDeletion::readCutOffMarker(m_directory);
    if (marker.state == HistoryDeletion::CutOffMarker::State::unreadable) {
        // Guessing a cut-off could delete history nobody asked to delete.
        HistoryDeletion::report(QStringLiteral("Kavelin：历史清理标记 %1 无法读取，已忽略。").arg(markerPath));
        return;
    }
    if (marker.state != HistoryDeletion::CutOffMarker::State::valid)
        return;
    try {
        remove(marker.cutOff.before, marker.cutOff.at);
        HistoryDeletion::report(
            QStringLiteral("Kavelin：已完成上次中断的历史清理（%1 之前的记录）。").arg(utcText(marker.cutOff.before)));
    } catch (const std::exception &error) {
        // Recording goes on; reads keep hiding the old records, and the next start tries again.
        m_interruptedDeletionFailure = std::current_exception();
        HistoryDeletion::report(
            QStringLiteral("Kavelin：上次中断的历史清理仍未完成：%1").arg(QString::fromUtf8(error.what())));
    }
}

void UsageHistoryRecorder::remove(Date before, Date at, const HistoryDeletion::StepObserver &observer)
{
    using HistoryDeletion::Step;
    const auto reachedStep = [&observer](Step step) {
        if (observer)
            observer(step);
    };
    if (!isValidHistoryDate(before) || !isValidHistoryDate(at))
        throw HistoryStorageError(HistoryStorageError::invalidDate);
    // What the readers keep of the monthly files goes, before the rewrites and
    // again after them, however the deletion ends.
    const HistoryReadCache::Forgetting forgetting(m_directory);
    HistoryStorage::rejectSymbolicLink(m_directory);
    refuseLinkedFiles(m_directory);
    reachedStep(Step::checked);

    // An earlier deletion that never finished was confirmed too: this one
    // takes it along rather than forgetting how far it was meant to reach.
    const HistoryDeletion::CutOffMarker unfinished = HistoryDeletion::readCutOffMarker(m_directory);
    if (unfinished.state == HistoryDeletion::CutOffMarker::State::valid) {
        before = std::max(before, unfinished.cutOff.before);
        at = std::max(at, unfinished.cutOff.at);
    }
    // On disk before anything changes: if this run is cut short, the next
    // start finishes it, and reads hide what it is meant to remove meanwhile.
    HistoryDeletion::recordCutOff(m_directory, {before, at});
    reachedStep(Step::cutOffRecorded);

    // Readers of the reset history hide everything before the cut-off from here on.
    if (m_resetArchive)
        m_resetArchive->prepareRemoval(before);
    reachedStep(Step::archivePrepared);

    const Date boundaryMonth = HistoryStorage::monthStart(before);
    for (const QString &path : HistoryFileReader::historyFiles(m_directory)) {
        const QString name = QFileInfo(path).fileName();
        const auto month = HistoryStorage::fileMonth(name);
        if (!month || *month > boundaryMonth)
            continue;
        HistoryDeletion::rewriteMonthlyFile(m_directory, name, before);
        reachedStep(Step::monthRewritten);
    }
    reachedStep(Step::usageFilesDone);

    m_pending.removeIf([before](const auto &entry) { return !(entry.value().intervalEnd > before); });
    m_unwritten.removeIf([before](const UsageHistoryRecord &record) { return !(record.intervalEnd > before); });
    m_previous.removeIf([before](const auto &entry) { return !(entry.value().observedAt > before); });
    m_acceptedAt.clear();
    m_firstRecordedAt.reset();
    for (const Bucket &bucket : std::as_const(m_pending)) {
        if (!m_firstRecordedAt || bucket.firstObservedAt < *m_firstRecordedAt)
            m_firstRecordedAt = bucket.firstObservedAt;
    }
    for (const UsageHistoryRecord &record : std::as_const(m_unwritten)) {
        if (!m_firstRecordedAt || record.firstObservedAt < *m_firstRecordedAt)
            m_firstRecordedAt = record.firstObservedAt;
    }

    // What is left on disk decides the baselines and the checkpoint, so a
    // resumed deletion ends exactly where an uninterrupted one would.
    QList<LastObservation> rebuilt;
    QHash<QString, qsizetype> rebuiltIndex;
    for (const QString &path : HistoryFileReader::historyFiles(m_directory)) {
        HistoryFileReader::streamRecords(path, [&](const UsageHistoryRecord &record) {
            if (!m_firstRecordedAt || record.firstObservedAt < *m_firstRecordedAt)
                m_firstRecordedAt = record.firstObservedAt;
            if (!(record.lastObservedAt > before))
                return;
            const QString key = windowKey(record.provider, record.windowID);
            const LastObservation observation {record.provider,       record.windowID,        record.windowName,
                                               record.lastObservedAt, record.lastUsedPercent, record.resetsAt,
                                               record.durationSeconds};
            const auto found = rebuiltIndex.constFind(key);
            if (found == rebuiltIndex.constEnd()) {
                rebuiltIndex.insert(key, rebuilt.size());
                rebuilt.append(observation);
            } else if (rebuilt[*found].observedAt < record.lastObservedAt) {
                rebuilt[*found] = observation;
            }
        });
    }
    for (const LastObservation &observation : std::as_const(rebuilt)) {
        const QString key = windowKey(observation.provider, observation.windowID);
        const auto found = m_previous.constFind(key);
        if (found == m_previous.constEnd() || found->observedAt < observation.observedAt)
            m_previous.insert(key, observation);
    }
    for (const LastObservation &observation : std::as_const(m_previous)) {
        const auto accepted = m_acceptedAt.find(observation.provider);
        if (accepted == m_acceptedAt.end())
            m_acceptedAt.emplace(observation.provider, observation.observedAt);
        else if (accepted->second < observation.observedAt)
            accepted->second = observation.observedAt;
    }

    const QString checkpointPath = m_directory + QLatin1Char('/') + QLatin1String(HistoryStorage::checkpointName);
    if (rebuilt.isEmpty() && !m_firstRecordedAt) {
        if (SafeFile::exists(checkpointPath)) {
            if (::unlink(QFile::encodeName(checkpointPath).constData()) != 0)
                SafeFile::throwErrno(errno, "unlink", checkpointPath);
            SafeFile::syncDirectory(m_directory);
        }
    } else {
        std::stable_sort(rebuilt.begin(), rebuilt.end(),
                         [](const auto &a, const auto &b) { return a.observedAt < b.observedAt; });
        writeCheckpoint(Checkpoint {1, m_firstRecordedAt, rebuilt});
    }
    // The checkpoint now stands for every line on disk.
    m_uncheckpointed.clear();
    reachedStep(Step::checkpointWritten);

    m_segmentFloor = m_segmentFloor && *m_segmentFloor > at ? *m_segmentFloor : at;
    if (m_resetArchive)
        m_resetArchive->finishRemoval(before);
    reachedStep(Step::archiveFinished);
    HistoryDeletion::clearCutOff(m_directory);
    restoreResetBaselines();
    ++m_resetRevision;
}
