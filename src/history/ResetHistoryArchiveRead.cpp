// Reading the archive for the reset list, with the one-time migration of the
// reset events that older versions kept only inside the usage records.
#include "history/ResetHistoryArchive.h"

#include "history/HistoryFileReader.h"
#include "history/HistoryStorage.h"

// The row takes its id and its times and percents from the event, and its provider, window and
// duration from the usage record; the schema version is fixed at 1.
HistoryResetRecord ResetHistoryArchive::rowFor(const UsageHistoryRecord &record, const HistoryResetEvent &event)
{
    return HistoryResetRecord {event.id,
                               1,
                               record.provider,
                               record.windowID,
                               record.windowName,
                               event.observedAt,
                               event.previousObservedAt,
                               event.previousUsedPercent,
                               event.usedPercent,
                               event.previousResetsAt,
                               event.resetsAt,
                               record.durationSeconds};
}

QList<HistoryResetRecord> ResetHistoryArchive::read(const QString &directory, const HistoryReadOptions &options)
{
    // The generation is read under the same lock as the index, so the scan below can later tell
    // whether a removal ran while it was going on.
    Index first;
    qint64 generation = 0;
    {
        const std::lock_guard guard(lock());
        try {
            first = index(directory);
        } catch (const std::exception &error) {
            if (!isRepairableDamage(error, directory))
                throw;
            // Rebuilt now so that the next read and every append work again;
            // this read still reports the damage.
            rebuildDamagedIndex(directory);
            // The rebuilt index has migrationCompleted false, so the next read scans and migrates
            // the usage records again.
            throw HistoryStorageError(HistoryStorageError::invalidCheckpoint);
        }
        generation = generations().value(directory, 0);
    }
    if (first.migrationCompleted) {
        const std::lock_guard guard(lock());
        return readIndependent(directory);
    }

    // The long scan runs without the lock so that recording goes on meanwhile.
    QList<HistoryResetRecord> collected;
    HistoryFileReader::forEachArchivedRecord(
        directory,
        [&](const UsageHistoryRecord &record) {
            for (const HistoryResetEvent &event : record.resetEvents) {
                if (event.kind != HistoryResetEvent::Kind::usageDrop)
                    continue;
                if (first.deletedBefore && event.observedAt < *first.deletedBefore)
                    continue;
                collected.append(rowFor(record, event));
            }
        },
        options);

    const std::lock_guard guard(lock());
    Index current = index(directory);
    // A removal or another migration during the scan makes the collected rows out of date, so they
    // are discarded and only the archive is returned.
    if (generations().value(directory, 0) != generation || current.migrationCompleted)
        return readIndependent(directory);
    const QList<HistoryResetRecord> archived = readIndependent(directory);
    QSet<QString> met;
    for (const HistoryResetRecord &row : archived)
        met.insert(identity(row));
    QList<HistoryResetRecord> kept;
    for (const HistoryResetRecord &row : std::as_const(collected)) {
        // Each row is checked again against the current cut-off, which may be later than the one
        // used during the scan, and against the identities already archived, so a repeated
        // migration adds nothing twice.
        if (!valid(row) || (current.deletedBefore && row.observedAt < *current.deletedBefore))
            continue;
        const QString key = identity(row);
        if (met.contains(key))
            continue;
        met.insert(key);
        kept.append(row);
    }
    if (!kept.isEmpty())
        appendRows(kept, directory);
    current.migrationCompleted = true;
    save(current, directory);
    return readIndependent(directory);
}
