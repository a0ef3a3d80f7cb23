#include "history/HistoryFileReader.h"

#include "history/HistoryReadCache.h"
#include "history/HistoryStorage.h"
#include "platform/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHashFunctions>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace HistoryFileReader {

namespace {

void throwIfCancelled(const IsCancelled &cancelled)
{
    if (cancelled && cancelled())
        throw ReadCancelled();
}

// The lines of the open file from byte `from` (a line start) on, up to byte
// `to` when it is not negative (also a line start), else to the end.
void forEachLineOf(const SafeFile::Descriptor &fd, const QString &path, qsizetype lineLimit, qint64 from, qint64 to,
                   const std::function<void(QByteArrayView)> &line, const IsCancelled &cancelled = {})
{
    if (from > 0 && ::lseek(fd.get(), static_cast<off_t>(from), SEEK_SET) < 0)
        SafeFile::throwErrno(errno, "lseek", path);
    const auto chunk = std::make_unique<char[]>(chunkSize);
    QByteArray buffer;
    bool discarding = false;
    qint64 offset = from;
    for (;;) {
        qsizetype wanted = chunkSize;
        if (to >= 0)
            wanted = static_cast<qsizetype>(std::min<qint64>(chunkSize, to - offset));
        if (wanted <= 0)
            return;
        throwIfCancelled(cancelled);
        const qsizetype count = SafeFile::readSome(fd, chunk.get(), wanted, path);
        if (count == 0)
            return;
        offset += count;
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

SafeFile::Descriptor openUsageFile(const QString &path)
{
    HistoryStorage::rejectSymbolicLink(path);
    SafeFile::Descriptor fd;
    // Also refuses a file swapped for a link after the check above.
    HistoryStorage::mapFileErrors([&] { fd = SafeFile::openForReading(path); });
    return fd;
}

} // namespace

void forEachLine(const QString &path, qsizetype lineLimit, const std::function<void(QByteArrayView)> &line)
{
    const SafeFile::Descriptor fd = openUsageFile(path);
    forEachLineOf(fd, path, lineLimit, 0, -1, line);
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

namespace {

// Smaller files are read whole: finding a place in them costs about as much.
constexpr qint64 bisectionFloor = 256 * 1024;
// Where the search stops and reading begins.
constexpr qint64 closeEnough = 64 * 1024;
// Damaged lines passed over at one place before the search gives up.
constexpr int damagedLinesTolerated = 16;
// How far out of order by their start the recorder's lines may be: a flush
// comes at most an hour late, and an interval lasts at most an hour.
constexpr double assumedSlack = 7200.0;

struct Probe
{
    qint64 start = 0;
    qint64 next = 0;
    Date intervalStart;
    Date intervalEnd;
};

struct Searcher
{
    int fd;
    const QString &path;
    qint64 size;
    const IsCancelled &cancelled;
    UsageHistoryRecord record;

    qsizetype readAt(char *buffer, qsizetype length, qint64 offset)
    {
        throwIfCancelled(cancelled);
        for (;;) {
            const ssize_t got = ::pread(fd, buffer, static_cast<size_t>(length), static_cast<off_t>(offset));
            if (got >= 0)
                return static_cast<qsizetype>(got);
            if (errno != EINTR)
                SafeFile::throwErrno(errno, "pread", path);
        }
    }

    // The offset of the first line that starts at or after `offset`, or the size.
    qint64 lineStart(qint64 offset)
    {
        if (offset <= 0)
            return 0;
        char block[4096];
        qint64 at = offset - 1;
        while (at < size) {
            const qsizetype got = readAt(block, sizeof block, at);
            if (got <= 0)
                return size;
            if (const auto *feed = static_cast<const char *>(std::memchr(block, '\n', static_cast<size_t>(got))))
                return at + (feed - block) + 1;
            at += got;
        }
        return size;
    }

    // The first valid record that starts a line at or after `offset` and
    // before `limit`. `found` false with `damaged` false: there is none there;
    // `damaged`: too many lines that do not decode to tell.
    Probe probe(qint64 offset, qint64 limit, bool &found, bool &damaged)
    {
        found = false;
        damaged = false;
        qint64 at = lineStart(offset);
        QByteArray line;
        for (int skipped = 0; at < limit; ++skipped) {
            if (skipped > damagedLinesTolerated) {
                damaged = true;
                return {};
            }
            line.clear();
            qint64 end = -1;
            char block[4096];
            for (qint64 read = at; end < 0 && line.size() <= usageLineLimit;) {
                const qsizetype got = readAt(block, sizeof block, read);
                if (got <= 0)
                    break;
                const auto *feed = static_cast<const char *>(std::memchr(block, '\n', static_cast<size_t>(got)));
                line.append(block, feed ? feed - block : got);
                if (feed)
                    end = read + (feed - block);
                read += got;
            }
            if (end < 0 && line.size() <= usageLineLimit)
                return {}; // the last line has no line feed yet
            if (end < 0) {
                at = lineStart(at + usageLineLimit + 1);
                continue;
            }
            try {
                HistoryRecordParser::decodeUsageLine(line, record);
                if (isValidUsageRecord(record)) {
                    found = true;
                    return {at, end + 1, record.intervalStart, record.intervalEnd};
                }
            } catch (const HistoryDecodingError &) {
            }
            at = end + 1;
        }
        return {};
    }

    // Bisection for the line where `before` turns false, the lines being in
    // order of their start. Gives the offset reading may start from (`lower`)
    // or end at (`upper`); nothing when a probe found damage or disorder, or
    // when it cannot narrow any further.
    std::optional<std::pair<qint64, qint64>> bisect(const std::function<bool(Date)> &before, double longest)
    {
        qint64 lo = 0;
        qint64 hi = size;
        Date loKey = Date(-std::numeric_limits<double>::infinity());
        Date hiKey = Date(std::numeric_limits<double>::infinity());
        while (hi - lo > closeEnough) {
            const qint64 mid = lo + (hi - lo) / 2;
            bool found = false;
            bool damaged = false;
            const Probe p = probe(mid, hi, found, damaged);
            if (damaged)
                return std::nullopt;
            if (!found) {
                // Nothing valid from the middle on: those lines are skipped by any read.
                const qint64 next = lineStart(mid);
                // One line runs from before the middle to the bound (a long
                // damaged line): the search cannot narrow past it, and the
                // whole read skips it as well.
                if (next >= hi)
                    return std::nullopt;
                hi = next;
                continue;
            }
            if (p.intervalStart < loKey || p.intervalStart > hiKey)
                return std::nullopt;
            if (p.intervalEnd.timeIntervalSince(p.intervalStart) > longest)
                return std::nullopt;
            if (before(p.intervalStart)) {
                lo = p.next;
                loKey = p.intervalStart;
            } else {
                hi = p.start;
                hiKey = p.intervalStart;
            }
        }
        return std::make_pair(lo, hi);
    }
};

// The part of the file, as line starts [from, to) with `to` negative for the
// end, that holds every record meeting the span. Only for a file read whole
// before and unchanged since, whose records were then all in order of their
// start: lines before the first that starts within its longest interval of
// the span's start cannot reach the span, nor can lines that start after it.
// Nothing, and the whole file is read, for a small file, for one not known
// to be in order, or when a probe meets damage or disorder all the same.
std::optional<std::pair<qint64, qint64>> readWindow(int fd, const QString &path, const Span &span,
                                                    const std::optional<HistoryReadCache::Facts> &facts,
                                                    const IsCancelled &cancelled)
{
    if (!facts || !facts->ordered || !span.start.isFinite() || !span.end.isFinite())
        return std::nullopt;
    struct stat status;
    if (::fstat(fd, &status) != 0)
        SafeFile::throwErrno(errno, "fstat", path);
    const qint64 size = status.st_size;
    if (size < bisectionFloor)
        return std::nullopt;
    const double longest = facts->longestInterval;
    const Date low = span.start.addingSeconds(-longest);
    Searcher searcher {fd, path, size, cancelled, {}};
    const auto first = searcher.bisect([&](Date start) { return start < low; }, longest);
    if (!first)
        return std::nullopt;
    const auto last = searcher.bisect([&](Date start) { return !(start > span.end); }, longest);
    if (!last)
        return std::nullopt;
    const qint64 from = first->first;
    const qint64 to = last->second >= size ? -1 : std::max(last->second, from);
    return std::make_pair(from, to);
}

} // namespace

void visitRecords(const QString &path, const std::optional<Span> &span,
                  const std::function<void(UsageHistoryRecord &)> &visit, bool *everyRecordInside,
                  const HistoryReadOptions &options)
{
    const IsCancelled &cancelled = options.cancelled;
    const Span *bounds = span ? &*span : nullptr;
    const SafeFile::Descriptor fd = openUsageFile(path);
    const auto identity = HistoryReadCache::closedIdentity(fd.get(), path, Date::now(), options.settlingSeconds);
    const auto known = identity ? HistoryReadCache::facts(path, *identity) : std::nullopt;
    qint64 from = 0;
    qint64 to = -1;
    if (bounds) {
        if (const auto window = readWindow(fd.get(), path, *bounds, known, cancelled)) {
            from = window->first;
            to = window->second;
        }
    }
    // A read of every line learns the file's order for the next reads. A
    // line skimmed as outside the span counts with the bounds it gave, whether
    // or not it would have decoded whole: that can only make the facts more
    // cautious. One skimmed before its bounds were read leaves nothing learnt.
    bool learning = identity && !known && from == 0 && to < 0;
    HistoryReadCache::Facts learnt;
    Date lastStart = Date(-std::numeric_limits<double>::infinity());
    const auto learn = [&](const UsageHistoryRecord &record) {
        if (record.intervalStart < lastStart)
            learnt.ordered = false;
        lastStart = std::max(lastStart, record.intervalStart);
        learnt.longestInterval
            = std::max(learnt.longestInterval, record.intervalEnd.timeIntervalSince(record.intervalStart));
    };
    UsageHistoryRecord record;
    const auto onLine = [&](QByteArrayView line) {
        try {
            if (HistoryRecordParser::decodeUsageLine(line, record, bounds) == HistoryRecordParser::Outcome::outside) {
                if (learning) {
                    if (record.intervalStart.isFinite() && record.intervalEnd.isFinite())
                        learn(record);
                    else
                        learning = false;
                }
                if (everyRecordInside)
                    *everyRecordInside = false;
                return;
            }
        } catch (const HistoryDecodingError &) {
            return;
        }
        if (!isValidUsageRecord(record))
            return;
        if (learning)
            learn(record);
        if (bounds && (record.intervalEnd < bounds->start || record.intervalStart > bounds->end)) {
            if (everyRecordInside)
                *everyRecordInside = false;
            return;
        }
        visit(record);
    };
    forEachLineOf(fd, path, usageLineLimit, from, to, onLine, cancelled);
    if (everyRecordInside && (from > 0 || to >= 0))
        *everyRecordInside = false;
    if (learning && HistoryReadCache::closedIdentity(fd.get(), path, Date::now(), options.settlingSeconds) == identity)
        HistoryReadCache::rememberFacts(path, *identity, learnt);
}

bool learnPreviousMonth(const QString &directory, Date now, const HistoryReadOptions &options)
{
    int year = 0;
    int month = 0;
    HistoryStorage::yearAndMonth(now, &year, &month);
    const Date previous = HistoryStorage::firstInstantOfMonth(year, month).addingSeconds(-1);
    const QString path = QDir(directory).filePath(HistoryStorage::filename(previous));
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return true; // nothing to learn: no file, or one no read would take
    const auto identity = HistoryReadCache::closedIdentity(path, Date::now(), options.settlingSeconds);
    if (!identity)
        return false;
    if (!HistoryReadCache::facts(path, *identity)) {
        // A span after every record: each line is skimmed, and its order learnt.
        const Date never(std::numeric_limits<double>::max());
        visitRecords(
            path, Span {never, never}, [](UsageHistoryRecord &) {}, nullptr, options);
    }
    return true;
}

std::optional<Date> earliestObservation(const QString &path)
{
    const SafeFile::Descriptor fd = openUsageFile(path);
    const auto identity
        = HistoryReadCache::closedIdentity(fd.get(), path, Date::now(), HistoryReadOptions::defaultSettlingSeconds);
    const auto known = identity ? HistoryReadCache::facts(path, *identity) : std::nullopt;
    // Records are observed no earlier than they start: once the lines start
    // later than the earliest observation found (allowing for the disorder a
    // file not read whole may have), no later line can be earlier.
    std::optional<double> slack
        = known ? (known->ordered ? std::optional<double>(0.0) : std::nullopt) : std::optional<double>(assumedSlack);
    struct Enough
    {
    };
    std::optional<Date> earliest;
    Date lastStart = Date(-std::numeric_limits<double>::infinity());
    UsageHistoryRecord record;
    try {
        forEachLineOf(fd, path, usageLineLimit, 0, -1, [&](QByteArrayView line) {
            try {
                HistoryRecordParser::decodeUsageLine(line, record);
            } catch (const HistoryDecodingError &) {
                return;
            }
            if (!isValidUsageRecord(record))
                return;
            if (!earliest || record.firstObservedAt < *earliest)
                earliest = record.firstObservedAt;
            if (!slack)
                return;
            if (record.intervalStart.addingSeconds(*slack) < lastStart) {
                // Further out of order than allowed for: read on to the end.
                slack.reset();
                return;
            }
            lastStart = std::max(lastStart, record.intervalStart);
            if (record.intervalStart.addingSeconds(-*slack) > *earliest)
                throw Enough {};
        });
    } catch (const Enough &) {
    }
    return earliest;
}

void streamRecords(const QString &path, const std::function<void(UsageHistoryRecord &&)> &consume,
                   const HistoryReadOptions &options)
{
    visitRecords(
        path, std::nullopt, [&](UsageHistoryRecord &record) { consume(std::move(record)); }, nullptr, options);
}

namespace {

// The ids a range read has taken: a flat open-addressing table of the
// 16-byte ids themselves, never more than half full, rather than a node per id.
class IdSet final
{
public:
    // Sized for `expected` ids, so that a read of that many never rehashes.
    explicit IdSet(std::size_t expected)
    {
        m_capacity = std::bit_ceil(std::max<std::size_t>(4096, expected * 2));
        m_table.reset(allocate(m_capacity));
    }

    // True when the id was not in the set; it is now.
    bool insert(const QUuid &id)
    {
        Slot slot;
        static_assert(sizeof(QUuid) == sizeof(Slot));
        std::memcpy(&slot, &id, sizeof slot);
        if (slot.empty())
            return !std::exchange(m_hasNull, true);
        if ((m_count + 1) * 2 > m_capacity)
            grow();
        const std::size_t mask = m_capacity - 1;
        for (std::size_t i = home(slot) & mask;; i = (i + 1) & mask) {
            if (m_table[i].empty()) {
                m_table[i] = slot;
                ++m_count;
                return true;
            }
            if (m_table[i] == slot)
                return false;
        }
    }

private:
    struct Slot
    {
        std::uint64_t first;
        std::uint64_t second;
        bool empty() const { return (first | second) == 0; }
        bool operator==(const Slot &) const = default;
    };
    struct Free
    {
        void operator()(Slot *table) const { std::free(table); }
    };

    static constexpr std::size_t hugePage = std::size_t(2) << 20;

    // A zeroed table. Ids land on it at random, so a large one is asked for
    // in huge pages: a few page faults and TLB entries instead of one per 4 KiB,
    // which is most of what filling it costs.
    static Slot *allocate(std::size_t capacity)
    {
        const std::size_t bytes = capacity * sizeof(Slot);
        void *memory = nullptr;
        if (bytes % hugePage == 0) {
            memory = std::aligned_alloc(hugePage, bytes);
#ifdef MADV_HUGEPAGE
            if (memory)
                ::madvise(memory, bytes, MADV_HUGEPAGE);
#endif
            if (memory)
                std::memset(memory, 0, bytes);
        } else {
            memory = std::calloc(capacity, sizeof(Slot));
        }
        if (!memory)
            throw std::bad_alloc();
        return static_cast<Slot *>(memory);
    }

    std::size_t home(const Slot &slot) const
    {
        std::uint64_t h = slot.first ^ std::rotl(slot.second, 29) ^ m_seed;
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
        return h;
    }

    void grow()
    {
        const std::size_t capacity = m_capacity * 2;
        std::unique_ptr<Slot[], Free> table(allocate(capacity));
        const std::size_t mask = capacity - 1;
        for (std::size_t n = 0; n < m_capacity; ++n) {
            if (m_table[n].empty())
                continue;
            std::size_t i = home(m_table[n]) & mask;
            while (!table[i].empty())
                i = (i + 1) & mask;
            table[i] = m_table[n];
        }
        m_table = std::move(table);
        m_capacity = capacity;
    }

    std::unique_ptr<Slot[], Free> m_table;
    std::size_t m_capacity = 0;
    std::size_t m_count = 0;
    bool m_hasNull = false;
    std::uint64_t m_seed = QHashSeed::globalSeed();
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
        return a.provider == ProviderBrand::claude; // "claude" < "codex"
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

namespace {

// How many records a range read may take: the share of each month's file
// that the range covers, at the size of a written line (about 400 bytes).
// Only a first size for what a read sets aside, so it stops at a million:
// a longer read grows as records come, a file of garbage costs nothing more.
std::size_t expectedRecords(const QStringList &paths, Date start, Date end)
{
    double records = 0;
    for (const QString &path : paths) {
        const auto month = HistoryStorage::fileMonth(QFileInfo(path).fileName());
        if (!month)
            continue;
        int year = 0;
        int number = 0;
        HistoryStorage::yearAndMonth(*month, &year, &number);
        const Date next = number == 12 ? HistoryStorage::firstInstantOfMonth(year + 1, 1)
                                       : HistoryStorage::firstInstantOfMonth(year, number + 1);
        const double length = next.timeIntervalSince(*month);
        const double covered = std::min(end, next).timeIntervalSince(std::max(start, *month));
        const double share = length > 0 ? std::clamp(covered / length, 0.0, 1.0) : 1.0;
        records += share * static_cast<double>(QFileInfo(path).size()) / 400.0;
    }
    return static_cast<std::size_t>(std::min(records, 1e6));
}

} // namespace

namespace {

void forEachInFiles(const QStringList &paths, Date start, Date end, std::size_t expected,
                    const std::function<void(UsageHistoryRecord &)> &visit, const HistoryReadOptions &options)
{
    IdSet taken(expected);
    const Span span {start, end};
    for (const QString &path : paths) {
        visitRecords(
            path, span,
            [&](UsageHistoryRecord &record) {
                if (taken.insert(record.id))
                    visit(record);
            },
            nullptr, options);
    }
}

} // namespace

void forEachInRange(const QString &directory, Date start, Date end,
                    const std::function<void(UsageHistoryRecord &)> &visit, const HistoryReadOptions &options)
{
    if (!isValidHistoryDate(start) || !isValidHistoryDate(end))
        return;
    const QStringList paths = filesForRange(directory, start, end);
    forEachInFiles(paths, start, end, expectedRecords(paths, start, end), visit, options);
}

QList<UsageHistoryRecord> read(const QString &directory, Date start, Date end, const HistoryReadOptions &options)
{
    if (!isValidHistoryDate(start) || !isValidHistoryDate(end))
        return {};
    const QStringList paths = filesForRange(directory, start, end);
    const std::size_t expected = expectedRecords(paths, start, end);
    QList<UsageHistoryRecord> result;
    result.reserve(static_cast<qsizetype>(expected));
    forEachInFiles(
        paths, start, end, expected, [&](UsageHistoryRecord &record) { result.append(std::move(record)); }, options);
    // Files are written in this order, so the sort is usually a check.
    if (!std::is_sorted(result.begin(), result.end(), recordOrder))
        std::stable_sort(result.begin(), result.end(), recordOrder);
    return result;
}

void forEachArchivedRecord(const QString &directory, const std::function<void(UsageHistoryRecord &&)> &consume,
                           const HistoryReadOptions &options)
{
    for (const QString &path : historyFiles(directory))
        streamRecords(path, consume, options);
}

} // namespace HistoryFileReader
