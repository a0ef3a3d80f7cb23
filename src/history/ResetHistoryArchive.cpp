/*
 * Keeps the reset archive: monthly JSON-lines files of reset rows, plus a small index that holds a
 * schema version, a migration flag and a deletion cut-off. The constructor calls reload, which
 * reads every valid row of every monthly file under the process-wide recursive lock, drops rows
 * before the cut-off and repeats of the same event, and caches the known ids, the event identities
 * and the newest row of each window. append checks new rows against those caches, adds them to
 * their month's file and then rewrites the index. Index damage that isRepairableDamage accepts is
 * answered by saving a default index and reading again, with a flag the caller takes once.
 */
#include "history/ResetHistoryArchive.h"

#include "history/HistoryFileReader.h"
#include "history/HistoryJson.h"
#include "history/HistoryStorage.h"
#include "platform/SafeFile.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sys/stat.h>

namespace {

const QString indexName = QStringLiteral("reset-history-index.json");
// Two uses: index() treats a file of this many bytes or more as damaged before reading it, and the
// same value is passed to SafeFile::readAll as its limit.
constexpr qint64 indexSizeLimit = 16384;

QString indexPath(const QString &directory)
{
    return QDir(directory).filePath(indexName);
}

QString millisecondsText(Date date)
{
    // Rounds to whole milliseconds, so 2.5 seconds after 1970 gives "2500"; a value that
    // checkedIntegerCast cannot turn into a qint64 is written "-", like a missing date in
    // identity.
    const auto whole = checkedIntegerCast<qint64>(std::round(date.secondsSince1970() * 1000.0));
    return whole ? QString::number(*whole) : QStringLiteral("-");
}

// The shortest text that reads back as the same double, with a whole number
// keeping one fractional zero and tiny values taking an exponent.
QString percentText(double value)
{
    char buffer[64];
    const double magnitude = std::fabs(value);
    std::to_chars_result result;
    // Whole values get their digits and then ".0", so 42.0 gives "42.0" and 0.0 gives "0.0"; other
    // values take the shortest form in the chosen format.
    if (value == std::trunc(value) && magnitude < 1e16) {
        result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
        return QString::fromLatin1(buffer, result.ptr - buffer) + QStringLiteral(".0");
    }
    // Fractions below 1e-4 switch to an exponent, so 0.00005 gives "5e-05", while 12.5 stays
    // "12.5".
    if (magnitude < 1e-4 || magnitude >= 1e16)
        result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    else
        result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

bool withinBytes(const QString &text, qsizetype limit)
{
    // One UTF-16 unit never takes more than three UTF-8 bytes, so a 40-unit text (40 × 3 = 120 ≤
    // 128) passes without encoding; only longer texts are encoded and measured.
    return text.size() * 3 <= limit || text.toUtf8().size() <= limit;
}

QByteArray encodeIndex(const ResetHistoryArchive::Index &index)
{
    QByteArray out;
    {
        // The writer has its own block, so it is destroyed before `out` is returned.
        HistoryJson::ObjectWriter writer(out);
        writer.optionalDate("deletedBefore", index.deletedBefore);
        writer.key("migrationCompleted");
        out.append(index.migrationCompleted ? "true" : "false");
        writer.integer("version", index.version);
    }
    return out;
}

// version and migrationCompleted must be present, and migrationCompleted must be a JSON Boolean;
// deletedBefore may be absent. The version's value is not checked here: index() and
// isRepairableDamage judge it.
ResetHistoryArchive::Index decodeIndex(const QByteArray &bytes)
{
    const QJsonObject object = HistoryJson::parseObject(bytes);
    ResetHistoryArchive::Index index;
    index.version = HistoryJson::requiredInteger(object, "version");
    const QJsonValue migrated = HistoryJson::requiredValue(object, "migrationCompleted");
    if (!migrated.isBool())
        throw HistoryDecodingError("migrationCompleted: not a Boolean");
    index.migrationCompleted = migrated.toBool();
    index.deletedBefore = HistoryJson::optionalDate(object, "deletedBefore");
    return index;
}

} // namespace

// Only decoding errors and invalidCheckpoint storage errors can qualify. The index is then read
// again on its own: if it decodes with version 1 or lower, the damage lies elsewhere (for example
// an invalid cut-off) and a rebuild may go ahead. A version of 2 returns false, and the callers
// rethrow. If the index cannot be read at all, a rebuild is allowed.
bool ResetHistoryArchive::isRepairableDamage(const std::exception &error, const QString &directory)
{
    const auto *storage = dynamic_cast<const HistoryStorageError *>(&error);
    if (!dynamic_cast<const HistoryDecodingError *>(&error)
        && !(storage && storage->errorCase() == HistoryStorageError::invalidCheckpoint))
        return false;
    // An index written by a newer version is not damage: rewriting it as
    // version 1 would lose what it knows (deleted history would come back).
    try {
        return decodeIndex(SafeFile::readAll(indexPath(directory), indexSizeLimit)).version <= 1;
    } catch (const std::exception &) {
        return true;
    }
}

// A function-local static shared by every instance and by the static reads of the process. It is
// recursive because locked paths nest: finishRemoval holds it and then calls reload, which locks
// again.
std::recursive_mutex &ResetHistoryArchive::lock()
{
    static std::recursive_mutex mutex;
    return mutex;
}

// A counter for each directory, raised by prepareRemoval and finishRemoval. read compares its
// value before and after the unlocked scan. It is touched only under lock().
QHash<QString, qint64> &ResetHistoryArchive::generations()
{
    static QHash<QString, qint64> map;
    return map;
}

qint64 ResetHistoryArchive::cleanupGeneration(const QString &directory)
{
    const std::lock_guard guard(lock());
    // A directory that has seen no removal reads as 0.
    return generations().value(directory, 0);
}

ResetHistoryArchive::ResetHistoryArchive(const QString &directory) : m_directory(directory)
{
    reload();
}

bool ResetHistoryArchive::takeRecoveredDamagedIndex()
{
    // Returns the flag and clears it, so a recovery is reported only once.
    return std::exchange(m_recoveredDamagedIndex, false);
}

// A valid name such as "resets-2024-05.jsonl" is 7 + 7 + 6 = 20 characters. The middle seven must
// split into exactly four and two digits, so the dash sits at position 4. Year 0 and month 13 are
// both rejected.
bool ResetHistoryArchive::isMonthlyFilename(QStringView name)
{
    if (name.size() != 20 || !name.startsWith(u"resets-") || !name.endsWith(u".jsonl"))
        return false;
    const QStringView middle = name.mid(7, 7);
    const auto pieces = middle.split(u'-', Qt::SkipEmptyParts);
    if (pieces.size() != 2 || pieces.at(0).size() != 4 || pieces.at(1).size() != 2)
        return false;
    for (const QStringView piece : pieces) {
        for (const QChar c : piece) {
            if (c < u'0' || c > u'9')
                return false;
        }
    }
    const int year = pieces.at(0).toInt();
    const int month = pieces.at(1).toInt();
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12;
}

QString ResetHistoryArchive::filename(Date date)
{
    int year = 0;
    int month = 0;
    HistoryStorage::yearAndMonth(date, &year, &month);
    // Zero padding keeps names at 20 characters, so year 987, month 3 gives
    // "resets-0987-03.jsonl", which isMonthlyFilename accepts. It also makes name order the same
    // as month order.
    return QStringLiteral("resets-%1-%2.jsonl").arg(year, 4, 10, QLatin1Char('0')).arg(month, 2, 10, QLatin1Char('0'));
}

// A row counts as a reset only if usage strictly fell: 80 then 5 passes, while 5 then 5 fails.
// Both percents must lie in [0, 100], and a NaN fails every comparison here. previousObservedAt
// must come strictly before observedAt. A duration is optional but, when present, must be finite
// and above zero.
bool ResetHistoryArchive::valid(const HistoryResetRecord &row)
{
    if (row.schemaVersion != 1 || row.windowID.isEmpty() || !withinBytes(row.windowID, 128)
        || !withinBytes(row.windowName, 256))
        return false;
    if (!isValidHistoryDate(row.observedAt) || !isValidHistoryDate(row.previousObservedAt)
        || !(row.previousObservedAt < row.observedAt))
        return false;
    const auto percent = [](double value) { return value >= 0.0 && value <= 100.0; };
    if (!percent(row.previousUsedPercent) || !percent(row.usedPercent) || !(row.previousUsedPercent > row.usedPercent))
        return false;
    if ((row.previousResetsAt && !isValidHistoryDate(*row.previousResetsAt))
        || (row.resetsAt && !isValidHistoryDate(*row.resetsAt)))
        return false;
    return !row.durationSeconds || (std::isfinite(*row.durationSeconds) && *row.durationSeconds > 0.0);
}

// The key that deduplicates events regardless of their ids. It joins the provider, the window,
// both observation times in milliseconds, both percents and the optional reset times ("-" when
// absent). The window name, the duration and the id are not part of it, so two rows that differ
// only in those count as the same event.
QString ResetHistoryArchive::identity(const HistoryResetRecord &row)
{
    const auto optionalText
        = [](const std::optional<Date> &date) { return date ? millisecondsText(*date) : QStringLiteral("-"); };
    return rawValue(row.provider) + u'|' + row.windowID + u'|' + millisecondsText(row.observedAt) + u'|'
        + millisecondsText(row.previousObservedAt) + u'|' + percentText(row.previousUsedPercent) + u'|'
        + percentText(row.usedPercent) + u'|' + optionalText(row.previousResetsAt) + u'|' + optionalText(row.resetsAt);
}

// Groups rows by provider and window in order of first appearance. A later row replaces the kept
// one only when its observedAt is strictly later, so on a tie the earlier row stays.
QList<HistoryResetRecord> ResetHistoryArchive::latestRows(const QList<HistoryResetRecord> &rows)
{
    QHash<QString, qsizetype> positions;
    QList<HistoryResetRecord> result;
    for (const HistoryResetRecord &row : rows) {
        const QString key = rawValue(row.provider) + u':' + row.windowID;
        const auto it = positions.constFind(key);
        if (it == positions.constEnd()) {
            positions.insert(key, result.size());
            result.append(row);
        } else if (row.observedAt > result.at(*it).observedAt) {
            result[*it] = row;
        }
    }
    return result;
}

void ResetHistoryArchive::refuseLink(const QString &path)
{
    HistoryStorage::rejectSymbolicLink(path);
}

ResetHistoryArchive::Index ResetHistoryArchive::index(const QString &directory)
{
    const QString path = indexPath(directory);
    // With no index yet, the defaults apply: version 1, not migrated, no cut-off.
    if (!SafeFile::exists(path))
        return {};
    refuseLink(path);
    struct stat status;
    // The size comes from lstat before any read, so an oversized file is refused without being
    // loaded. If lstat fails, this check is skipped.
    if (::lstat(QFile::encodeName(path).constData(), &status) == 0 && status.st_size >= indexSizeLimit)
        throw HistoryStorageError(HistoryStorageError::invalidCheckpoint);
    const Index result = decodeIndex(SafeFile::readAll(path, indexSizeLimit));
    // Only version 1 is accepted here, so an index written with a higher version throws.
    // isRepairableDamage then declines to rebuild it.
    if (result.version != 1 || (result.deletedBefore && !isValidHistoryDate(*result.deletedBefore)))
        throw HistoryStorageError(HistoryStorageError::invalidCheckpoint);
    return result;
}

void ResetHistoryArchive::save(const Index &index, const QString &directory)
{
    HistoryStorage::ensureDirectory(directory);
    const QString path = indexPath(directory);
    refuseLink(path);
    // The replacement is created 0600.
    SafeFile::replaceAtomically(path, encodeIndex(index));
}

void ResetHistoryArchive::rebuildDamagedIndex(const QString &directory)
{
    // The cut-off and the migration mark are lost with the file: start again
    // from the rows themselves. A repeated migration writes nothing twice.
    save(Index {}, directory);
}

void ResetHistoryArchive::appendRows(const QList<HistoryResetRecord> &rows, const QString &directory)
{
    // A QMap keeps the file names sorted, so the files are appended in month order. Each row goes
    // to the file of its observedAt month.
    QMap<QString, QList<QByteArray>> groups;
    for (const HistoryResetRecord &row : rows)
        groups[filename(row.observedAt)].append(row.toJson() + '\n');
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        const QString path = QDir(directory).filePath(it.key());
        refuseLink(path);
        HistoryStorage::mapFileErrors([&] { SafeFile::appendLines(path, it.value()); });
    }
}

QStringList ResetHistoryArchive::files(const QString &directory)
{
    // No folder yet is an empty archive; a folder that cannot be listed is an error, not an empty one.
    if (!SafeFile::exists(directory))
        return {};
    const QDir folder(directory);
    QStringList names;
    for (const QString &name : SafeFile::listDirectory(directory)) {
        if (!isMonthlyFilename(name))
            continue;
        const QString path = folder.filePath(name);
        struct stat target;
        // stat follows links, so a name whose target is missing is skipped before refuseLink sees
        // it. Only names whose target is a regular file are kept.
        if (::stat(QFile::encodeName(path).constData(), &target) != 0)
            continue; // a dangling link is skipped
        refuseLink(path);
        if (S_ISREG(target.st_mode))
            names.append(name);
    }
    // The names are zero-padded year-month names, so sorting them as text puts them oldest month
    // first.
    std::sort(names.begin(), names.end());
    QStringList paths;
    for (const QString &name : std::as_const(names))
        paths.append(folder.filePath(name));
    return paths;
}

void ResetHistoryArchive::stream(const QString &path, const std::function<void(const HistoryResetRecord &)> &consume)
{
    // A line that fails to decode or a row that fails valid is skipped quietly. Any other
    // exception, including one thrown by `consume`, goes up to the caller.
    HistoryFileReader::forEachLine(path, lineLimit, [&](QByteArrayView line) {
        HistoryResetRecord row;
        try {
            row = HistoryResetRecord::fromJson(line);
        } catch (const HistoryDecodingError &) {
            return;
        }
        if (valid(row))
            consume(row);
    });
}

// Reads straight from disk, without the instance caches; callers hold lock(). Files are walked
// oldest month first, and only the first row of each identity is kept, so a repeat with another id
// is dropped.
QList<HistoryResetRecord> ResetHistoryArchive::readIndependent(const QString &directory)
{
    const Index current = index(directory);
    QSet<QString> met;
    QList<HistoryResetRecord> rows;
    for (const QString &path : files(directory)) {
        stream(path, [&](const HistoryResetRecord &row) {
            if (current.deletedBefore && row.observedAt < *current.deletedBefore)
                return;
            const QString key = identity(row);
            if (met.contains(key))
                return;
            met.insert(key);
            rows.append(row);
        });
    }
    // Stable sort by observation time; rows at the same moment are ordered by their id bytes, so
    // the order is the same on every read.
    std::stable_sort(rows.begin(), rows.end(), [](const HistoryResetRecord &a, const HistoryResetRecord &b) {
        if (a.observedAt != b.observedAt)
            return a.observedAt < b.observedAt;
        return a.id.toRfc4122() < b.id.toRfc4122();
    });
    return rows;
}

void ResetHistoryArchive::reload()
{
    const std::lock_guard guard(lock());
    QList<HistoryResetRecord> rows;
    try {
        rows = readIndependent(m_directory);
    } catch (const std::exception &error) {
        // Only one retry: after the index is rebuilt, a second failure goes up to the caller.
        if (!isRepairableDamage(error, m_directory))
            throw;
        rebuildDamagedIndex(m_directory);
        m_recoveredDamagedIndex = true;
        rows = readIndependent(m_directory);
    }
    QSet<QUuid> ids;
    QSet<QString> events;
    for (const HistoryResetRecord &row : std::as_const(rows)) {
        ids.insert(row.id);
        events.insert(identity(row));
    }
    m_knownIDs = std::move(ids);
    m_knownEvents = std::move(events);
    // The caches are replaced only after the read has succeeded, so a failed reload leaves the
    // previous state in place.
    m_latest = latestRows(rows);
}

int ResetHistoryArchive::append(const QList<HistoryResetRecord> &rows)
{
    // An empty batch returns before taking the lock or touching any file.
    if (rows.isEmpty())
        return 0;
    const std::lock_guard guard(lock());
    Index current;
    try {
        current = index(m_directory);
    } catch (const std::exception &error) {
        if (!isRepairableDamage(error, m_directory))
            throw;
        rebuildDamagedIndex(m_directory);
        m_recoveredDamagedIndex = true;
        current = Index {};
    }
    QList<HistoryResetRecord> kept;
    QSet<QString> keptEvents;
    for (const HistoryResetRecord &row : rows) {
        // A row is dropped if it is invalid, if its id is already archived, if its identity is
        // already archived or already taken from this batch, or if it lies before the cut-off.
        if (!valid(row) || m_knownIDs.contains(row.id))
            continue;
        const QString key = identity(row);
        if (m_knownEvents.contains(key) || keptEvents.contains(key))
            continue;
        if (current.deletedBefore && row.observedAt < *current.deletedBefore)
            continue;
        keptEvents.insert(key);
        kept.append(row);
    }
    if (kept.isEmpty())
        return 0;
    // The rows are written before the caches change, so if the write throws, the caches still
    // match the files.
    appendRows(kept, m_directory);
    for (const HistoryResetRecord &row : std::as_const(kept))
        m_knownIDs.insert(row.id);
    m_knownEvents.unite(keptEvents);
    m_latest = latestRows(m_latest + kept);
    // The index is saved after the rows, with version 1, so an index rebuilt above also gets its
    // version written.
    current.version = 1;
    save(current, m_directory);
    return static_cast<int>(kept.size());
}
