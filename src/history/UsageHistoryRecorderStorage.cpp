// The recorder's disk side: closing buckets into the monthly usage files,
// the checkpoint "latest.json", restoring at start and the size count.
#include "history/UsageHistoryRecorder.h"

#include "history/HistoryFileReader.h"
#include "history/HistoryJson.h"
#include "history/HistoryStorage.h"
#include "platform/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <sys/stat.h>

namespace {

// Above 1 MiB (1048576 bytes) the checkpoint is refused. loadCheckpoint tests this against the
// lstat size and also passes it as the cap to readAll, so a file that grows after the check is
// still not read past the limit.
constexpr qint64 checkpointSizeLimit = 1048576;
// loadCheckpoint treats more than 256 observations as an invalid checkpoint. The checkpoint holds
// at most one entry per window key, because persistHeld merges by that key.
constexpr qsizetype checkpointObservationLimit = 256;

// A closed record becomes a window's baseline from its last observation: lastObservedAt and
// lastUsedPercent, not the first ones.
UsageHistoryRecorder::LastObservation observationOf(const UsageHistoryRecord &record)
{
    return {record.provider,        record.windowID, record.windowName,     record.lastObservedAt,
            record.lastUsedPercent, record.resetsAt, record.durationSeconds};
}

// A reset record becomes a baseline at the reset's own observedAt. restoreResetBaselines applies
// its previousObservedAt separately, to the first recorded date.
UsageHistoryRecorder::LastObservation observationOf(const HistoryResetRecord &reset)
{
    return {reset.provider,    reset.windowID, reset.windowName,     reset.observedAt,
            reset.usedPercent, reset.resetsAt, reset.durationSeconds};
}

// Keeps the earlier date, and an empty value takes any candidate. For example, with 10:00 held,
// 09:30 replaces it and 11:00 leaves it.
void lowerTo(std::optional<Date> &value, Date candidate)
{
    if (!value || candidate < *value)
        value = candidate;
}

// Keeps the latest accepted date per provider. An equal candidate leaves the entry as it is,
// because the test is strictly later.
void raiseTo(std::map<ProviderBrand, Date> &accepted, ProviderBrand provider, Date candidate)
{
    const auto it = accepted.find(provider);
    if (it == accepted.end() || candidate > it->second)
        accepted[provider] = candidate;
}

} // namespace

// Keys are written in alphabetical order. The inner block ends the writer's life before out is
// returned.
QByteArray UsageHistoryRecorder::LastObservation::toJson() const
{
    QByteArray out;
    {
        HistoryJson::ObjectWriter writer(out);
        writer.optionalNumber("durationSeconds", durationSeconds);
        writer.date("observedAt", observedAt);
        writer.string("provider", rawValue(provider));
        writer.optionalDate("resetsAt", resetsAt);
        writer.number("usedPercent", usedPercent);
        writer.string("windowID", windowID);
        writer.string("windowName", windowName);
    }
    return out;
}

// A missing required key or an unknown provider raw value throws here. Whether the values
// themselves make sense is checked later, by loadCheckpoint through isValid.
UsageHistoryRecorder::LastObservation UsageHistoryRecorder::LastObservation::fromJson(const QJsonObject &object)
{
    LastObservation observation;
    observation.durationSeconds = HistoryJson::optionalNumber(object, "durationSeconds");
    observation.observedAt = HistoryJson::requiredDate(object, "observedAt");
    const auto provider = providerBrandFromRawValue(HistoryJson::requiredString(object, "provider"));
    if (!provider)
        throw HistoryDecodingError("provider: unknown value");
    observation.provider = *provider;
    observation.resetsAt = HistoryJson::optionalDate(object, "resetsAt");
    observation.usedPercent = HistoryJson::requiredNumber(object, "usedPercent");
    observation.windowID = HistoryJson::requiredString(object, "windowID");
    observation.windowName = HistoryJson::requiredString(object, "windowName");
    return observation;
}

// An invalid now makes the call return without doing anything. Keys are gathered first and taken
// afterwards, because taking from m_pending while iterating over it would break the iteration.
// Without force, only buckets whose interval has ended close, and they get no explicit end. With
// force, every bucket closes at max(min(intervalEnd, now), lastObservedAt). For a bucket from
// 10:00 to 10:15 last observed at 10:07, a now of 10:20 gives 10:15, and a now of 10:05 gives
// 10:07.
void UsageHistoryRecorder::flush(Date now, bool force)
{
    if (!isValidHistoryDate(now))
        return;
    now = representableHistoryDate(now);
    QList<QString> keys;
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it) {
        if (force || it->intervalEnd <= now)
            keys.append(it.key());
    }
    for (const QString &key : std::as_const(keys)) {
        const Bucket bucket = m_pending.take(key);
        std::optional<Date> end;
        if (force)
            end = std::max(std::min(bucket.intervalEnd, now), bucket.lastObservedAt);
        m_unwritten.append(bucket.record(end));
    }
    if (force)
        m_segmentFloor = now;
    // This runs even when no bucket closed. Records left in m_unwritten by an earlier failed
    // append are tried again here.
    persistHeld();
}

void UsageHistoryRecorder::persistHeld()
{
    if (m_unwritten.isEmpty() && m_uncheckpointed.isEmpty())
        return;
    HistoryStorage::ensureDirectory(m_directory);
    // Records are grouped by the monthly file named from their intervalStart. A QMap visits those
    // files in key order.
    QMap<QString, QList<UsageHistoryRecord>> groups;
    for (const UsageHistoryRecord &record : std::as_const(m_unwritten))
        groups[HistoryStorage::filename(record.intervalStart)].append(record);
    const QDir folder(m_directory);
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        const QString path = folder.filePath(it.key());
        HistoryStorage::rejectSymbolicLink(path);
        std::stable_sort(it->begin(), it->end(), HistoryFileReader::recordOrder);
        QList<QByteArray> lines;
        for (const UsageHistoryRecord &record : std::as_const(*it))
            lines.append(record.toJson() + '\n');
        // If an append throws, this group and every later group stay in m_unwritten for the next
        // call. Groups that were already appended have been removed by then, so they are not
        // written twice.
        HistoryStorage::mapFileErrors([&] { SafeFile::appendLines(path, lines); });
        // On disk now: never appended again, whatever happens to the checkpoint.
        QSet<QUuid> written;
        for (const UsageHistoryRecord &record : std::as_const(*it)) {
            written.insert(record.id);
            const QString key = windowKey(record.provider, record.windowID);
            const auto held = m_uncheckpointed.constFind(key);
            // The <= lets a record with the same time replace the held one, so the last record in
            // sort order wins.
            if (held == m_uncheckpointed.constEnd() || held->observedAt <= record.lastObservedAt)
                m_uncheckpointed.insert(key, observationOf(record));
        }
        m_unwritten.removeIf([&written](const UsageHistoryRecord &record) { return written.contains(record.id); });
    }

    // Merged from the stored checkpoint and what reached the files since it
    // was last written: no monthly file is read back.
    QHash<QString, LastObservation> merged;
    // A missing or unreadable checkpoint counts as empty and does not stop the write. The new
    // checkpoint is then built from m_uncheckpointed alone.
    try {
        for (const LastObservation &observation : loadCheckpoint().observations)
            merged.insert(windowKey(observation.provider, observation.windowID), observation);
    } catch (const std::exception &) {
        merged.clear();
    }
    for (auto it = m_uncheckpointed.cbegin(); it != m_uncheckpointed.cend(); ++it) {
        const auto stored = merged.constFind(it.key());
        // On equal times the observation from the files replaces the stored one.
        if (stored == merged.constEnd() || stored->observedAt <= it->observedAt)
            merged.insert(it.key(), *it);
    }
    Checkpoint checkpoint;
    // firstRecordedAt comes from memory, not from the stored checkpoint.
    checkpoint.firstRecordedAt = m_firstRecordedAt;
    checkpoint.observations = merged.values();
    std::stable_sort(checkpoint.observations.begin(), checkpoint.observations.end(),
                     [](const LastObservation &a, const LastObservation &b) { return a.observedAt < b.observedAt; });
    writeCheckpoint(checkpoint);
    // This runs only after writeCheckpoint returns. If the write throws, the observations stay
    // held and the next call merges them again.
    m_uncheckpointed.clear();
}

// The observations array is spliced into out as raw JSON, between the "observations" key and the
// version field, so the keys stay in alphabetical order.
void UsageHistoryRecorder::writeCheckpoint(const Checkpoint &checkpoint) const
{
    const QString path = QDir(m_directory).filePath(QString::fromLatin1(HistoryStorage::checkpointName));
    HistoryStorage::rejectSymbolicLink(path);
    QByteArray out;
    {
        HistoryJson::ObjectWriter writer(out);
        writer.optionalDate("firstRecordedAt", checkpoint.firstRecordedAt);
        writer.key("observations");
        out.append('[');
        for (qsizetype i = 0; i < checkpoint.observations.size(); ++i) {
            if (i > 0)
                out.append(',');
            out.append(checkpoint.observations.at(i).toJson());
        }
        out.append(']');
        writer.integer("version", checkpoint.version);
    }
    // The replacement is created 0600.
    SafeFile::replaceAtomically(path, out);
}

// The link check comes before lstat, and a missing file throws through throwErrno; both callers
// catch this. After parsing, the version must be 1, a present firstRecordedAt must be a valid
// date, there may be at most 256 observations, and each one must pass isValid. Any failure throws
// instead of returning part of the data.
UsageHistoryRecorder::Checkpoint UsageHistoryRecorder::loadCheckpoint() const
{
    const QString path = QDir(m_directory).filePath(QString::fromLatin1(HistoryStorage::checkpointName));
    HistoryStorage::rejectSymbolicLink(path);
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        SafeFile::throwErrno(errno, "stat", path);
    if (status.st_size > checkpointSizeLimit)
        throw HistoryStorageError(HistoryStorageError::invalidCheckpoint);
    const QJsonObject object = HistoryJson::parseObject(SafeFile::readAll(path, checkpointSizeLimit));
    Checkpoint checkpoint;
    checkpoint.version = HistoryJson::requiredInteger(object, "version");
    checkpoint.firstRecordedAt = HistoryJson::optionalDate(object, "firstRecordedAt");
    const QJsonValue observations = HistoryJson::requiredValue(object, "observations");
    if (!observations.isArray())
        throw HistoryDecodingError("observations: not an array");
    for (const QJsonValue &value : observations.toArray()) {
        if (!value.isObject())
            throw HistoryDecodingError("observations: not an object");
        checkpoint.observations.append(LastObservation::fromJson(value.toObject()));
    }
    if (checkpoint.version != 1 || (checkpoint.firstRecordedAt && !isValidHistoryDate(*checkpoint.firstRecordedAt))
        || checkpoint.observations.size() > checkpointObservationLimit)
        throw HistoryStorageError(HistoryStorageError::invalidCheckpoint);
    for (const LastObservation &observation : std::as_const(checkpoint.observations)) {
        if (!observation.isValid())
            throw HistoryStorageError(HistoryStorageError::invalidCheckpoint);
    }
    return checkpoint;
}

// The checkpoint is preferred. If loading it fails for any reason, the baselines come only from
// the newest monthly file, and firstRecordedAt comes from that file plus the oldest file's
// earliest observation.
void UsageHistoryRecorder::restorePrevious()
{
    std::optional<Checkpoint> checkpoint;
    try {
        checkpoint = loadCheckpoint();
    } catch (const std::exception &) {
        checkpoint.reset();
    }
    if (checkpoint) {
        m_firstRecordedAt = checkpoint->firstRecordedAt;
        for (const LastObservation &observation : std::as_const(checkpoint->observations)) {
            // A checkpoint without firstRecordedAt falls back to the earliest observedAt among its
            // observations.
            if (!checkpoint->firstRecordedAt)
                lowerTo(m_firstRecordedAt, observation.observedAt);
            m_previous.insert(windowKey(observation.provider, observation.windowID), observation);
            raiseTo(m_acceptedAt, observation.provider, observation.observedAt);
        }
        return;
    }

    const QStringList files = HistoryFileReader::historyFiles(m_directory);
    if (files.isEmpty())
        return;
    HistoryFileReader::streamRecords(files.last(), [this](const UsageHistoryRecord &record) {
        lowerTo(m_firstRecordedAt, record.firstObservedAt);
        const QString key = windowKey(record.provider, record.windowID);
        const auto it = m_previous.constFind(key);
        // Within the file, a window's baseline moves only to a strictly later lastObservedAt.
        // Acceptance is raised only when the baseline actually changes.
        if (it != m_previous.constEnd() && it->observedAt >= record.lastObservedAt)
            return;
        m_previous.insert(key, observationOf(record));
        raiseTo(m_acceptedAt, record.provider, record.lastObservedAt);
    });
    // The history starts in the oldest month, not the newest: without this
    // the first recorded date would jump forward after a lost checkpoint.
    // Only its first lines are read: records are observed no earlier than they start.
    if (files.size() > 1) {
        if (const auto earliest = HistoryFileReader::earliestObservation(files.first()))
            lowerTo(m_firstRecordedAt, *earliest);
    }
}

// A reset in the archive replaces a window's baseline only if it is strictly newer. It also lowers
// firstRecordedAt to the observation made before that reset.
void UsageHistoryRecorder::restoreResetBaselines()
{
    if (!m_resetArchive)
        return;
    for (const HistoryResetRecord &reset : m_resetArchive->latest()) {
        const QString key = windowKey(reset.provider, reset.windowID);
        const auto it = m_previous.constFind(key);
        if (it != m_previous.constEnd() && it->observedAt >= reset.observedAt)
            continue;
        m_previous.insert(key, observationOf(reset));
        raiseTo(m_acceptedAt, reset.provider, reset.observedAt);
        lowerTo(m_firstRecordedAt, reset.previousObservedAt);
    }
}

qint64 UsageHistoryRecorder::storageBytes() const
{
    return storageBytes(m_directory);
}

// Adds up the sizes of regular files whose names are history file names. lstat means links are
// neither followed nor counted. An entry that disappears between the listing and the lstat
// (ENOENT) is skipped, and any other lstat error throws.
qint64 UsageHistoryRecorder::storageBytes(const QString &directory)
{
    // No folder yet is no history; a folder that cannot be listed is an error, not an empty one.
    if (!SafeFile::exists(directory))
        return 0;
    const QDir folder(directory);
    qint64 total = 0;
    for (const QString &name : SafeFile::listDirectory(directory)) {
        if (!HistoryStorage::isHistoryFileName(name))
            continue;
        struct stat status;
        const QString path = folder.filePath(name);
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
            if (errno == ENOENT)
                continue;
            SafeFile::throwErrno(errno, "lstat", path);
        }
        if (S_ISREG(status.st_mode))
            total += status.st_size;
    }
    return total;
}
