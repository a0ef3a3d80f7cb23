#include "history/HistoryFileReader.h"

#include "history/HistoryStorage.h"
#include "platform/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHashFunctions>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace HistoryFileReader {

void forEachLine(const QString &path, qsizetype lineLimit, const std::function<void(QByteArrayView)> &line)
{
    HistoryStorage::rejectSymbolicLink(path);
    SafeFile::Descriptor fd;
    try {
        fd = SafeFile::openForReading(path);
    } catch (const std::system_error &error) {
        // The file was swapped for a link after the check above.
        if (error.code().value() == ELOOP)
            throw HistoryStorageError(HistoryStorageError::symbolicLink);
        throw;
    }
    const auto chunk = std::make_unique<char[]>(chunkSize);
    QByteArray buffer;
    bool discarding = false;
    for (;;) {
        const qsizetype count = SafeFile::readSome(fd, chunk.get(), chunkSize, path);
        if (count == 0)
            return;
        const char *position = chunk.get();
        const char *const end = position + count;
        while (position < end) {
            const auto *feed = static_cast<const char *>(std::memchr(position, '\n', end - position));
            const char *partEnd = feed ? feed : end;
            const qsizetype partLength = partEnd - position;
            if (!discarding) {
                if (buffer.size() + partLength > lineLimit) {
                    buffer.clear();
                    discarding = true;
                } else if (!feed || !buffer.isEmpty()) {
                    buffer.append(position, partLength);
                }
            }
            if (!feed)
                break;
            if (discarding) {
                discarding = false;
            } else if (!buffer.isEmpty()) {
                line(QByteArrayView(buffer));
            } else if (partLength > 0) {
                // The whole line lies in this chunk: hand it on without copying.
                line(QByteArrayView(position, partLength));
            }
            buffer.clear();
            position = feed + 1;
        }
    }
}

QStringList historyFiles(const QString &directory)
{
    if (!SafeFile::exists(directory))
        return {};
    // A folder that cannot be listed is an error, never an empty history.
    const QDir folder(directory);
    QStringList names;
    for (const QString &name : SafeFile::listDirectory(directory)) {
        if (!HistoryStorage::fileMonth(name))
            continue;
        struct stat status;
        if (::lstat(QFile::encodeName(folder.filePath(name)).constData(), &status) != 0) {
            if (errno == ENOENT)
                continue;
            SafeFile::throwErrno(errno, "lstat", folder.filePath(name));
        }
        if (S_ISREG(status.st_mode))
            names.append(name);
    }
    std::stable_sort(names.begin(), names.end());
    QStringList paths;
    paths.reserve(names.size());
    for (const QString &name : std::as_const(names))
        paths.append(folder.filePath(name));
    return paths;
}

void visitRecords(const QString &path, const std::optional<Span> &span,
                  const std::function<void(UsageHistoryRecord &)> &visit)
{
    const Span *bounds = span ? &*span : nullptr;
    UsageHistoryRecord record;
    forEachLine(path, usageLineLimit, [&](QByteArrayView line) {
        try {
            if (HistoryRecordParser::decodeUsageLine(line, record, bounds) == HistoryRecordParser::Outcome::outside)
                return;
        } catch (const HistoryDecodingError &) {
            return;
        }
        if (!isValidUsageRecord(record))
            return;
        if (bounds && (record.intervalEnd < bounds->start || record.intervalStart > bounds->end))
            return;
        visit(record);
    });
}

void streamRecords(const QString &path, const std::function<void(UsageHistoryRecord &&)> &consume)
{
    visitRecords(path, std::nullopt, [&](UsageHistoryRecord &record) { consume(std::move(record)); });
}

namespace {

// The ids a range read has taken: a flat open-addressing table of the 16-byte
// ids themselves, rather than a node per id.
class IdSet final
{
public:
    // True when the id was not in the set; it is now.
    bool insert(const QUuid &id)
    {
        if (id.isNull())
            return !std::exchange(m_hasNull, true);
        if ((m_count + 1) * 2 > m_slots.size())
            grow();
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t i = qHash(id, m_seed) & mask;; i = (i + 1) & mask) {
            if (m_slots[i].isNull()) {
                m_slots[i] = id;
                ++m_count;
                return true;
            }
            if (m_slots[i] == id)
                return false;
        }
    }

private:
    void grow()
    {
        std::vector<QUuid> old(std::max<std::size_t>(1024, m_slots.size() * 2));
        old.swap(m_slots);
        const std::size_t mask = m_slots.size() - 1;
        for (const QUuid &id : old) {
            if (id.isNull())
                continue;
            std::size_t i = qHash(id, m_seed) & mask;
            while (!m_slots[i].isNull())
                i = (i + 1) & mask;
            m_slots[i] = id;
        }
    }

    std::vector<QUuid> m_slots;
    std::size_t m_count = 0;
    bool m_hasNull = false;
    std::size_t m_seed = QHashSeed::globalSeed();
};

// Code point order without allocating: UTF-16 order differs from it only
// where a surrogate meets a unit of U+E000 to U+FFFF.
int compareCodePoints(const QString &a, const QString &b)
{
    const qsizetype length = std::min(a.size(), b.size());
    const char16_t *x = reinterpret_cast<const char16_t *>(a.constData());
    const char16_t *y = reinterpret_cast<const char16_t *>(b.constData());
    for (qsizetype i = 0; i < length; ++i) {
        char16_t p = x[i];
        char16_t q = y[i];
        if (p == q)
            continue;
        if (p >= 0xD800 && q >= 0xD800) {
            p = p >= 0xE000 ? p - 0x800 : p + 0x2000;
            q = q >= 0xE000 ? q - 0x800 : q + 0x2000;
        }
        return p < q ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The upper-case text of a UUID sorts like its fields in this order.
bool uuidBefore(const QUuid &a, const QUuid &b)
{
    if (a.data1 != b.data1)
        return a.data1 < b.data1;
    if (a.data2 != b.data2)
        return a.data2 < b.data2;
    if (a.data3 != b.data3)
        return a.data3 < b.data3;
    return std::memcmp(a.data4, b.data4, sizeof a.data4) < 0;
}

} // namespace

bool recordOrder(const UsageHistoryRecord &a, const UsageHistoryRecord &b)
{
    if (a.intervalStart != b.intervalStart)
        return a.intervalStart < b.intervalStart;
    if (a.provider != b.provider)
        return a.provider == HistoryProvider::claude; // "claude" < "codex"
    if (const int order = compareCodePoints(a.windowID, b.windowID))
        return order < 0;
    return uuidBefore(a.id, b.id);
}

QStringList filesForRange(const QString &directory, Date start, Date end)
{
    const Date firstMonth = HistoryStorage::monthStart(start);
    const Date lastMonth = HistoryStorage::monthStart(end);
    QStringList paths;
    for (const QString &path : historyFiles(directory)) {
        const auto month = HistoryStorage::fileMonth(QFileInfo(path).fileName());
        if (month && !(*month < firstMonth) && !(*month > lastMonth))
            paths.append(path);
    }
    return paths;
}

void forEachInRange(const QString &directory, Date start, Date end,
                    const std::function<void(UsageHistoryRecord &)> &visit)
{
    if (!isValidHistoryDate(start) || !isValidHistoryDate(end))
        return;
    IdSet taken;
    const Span span {start, end};
    for (const QString &path : filesForRange(directory, start, end)) {
        visitRecords(path, span, [&](UsageHistoryRecord &record) {
            if (taken.insert(record.id))
                visit(record);
        });
    }
}

QList<UsageHistoryRecord> read(const QString &directory, Date start, Date end)
{
    QList<UsageHistoryRecord> result;
    forEachInRange(directory, start, end, [&](UsageHistoryRecord &record) { result.append(std::move(record)); });
    // Files are written in this order, so the sort is usually a check.
    if (!std::is_sorted(result.begin(), result.end(), recordOrder))
        std::stable_sort(result.begin(), result.end(), recordOrder);
    return result;
}

void forEachArchivedRecord(const QString &directory, const std::function<void(UsageHistoryRecord &&)> &consume)
{
    for (const QString &path : historyFiles(directory))
        streamRecords(path, consume);
}

} // namespace HistoryFileReader
