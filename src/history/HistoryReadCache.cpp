/*
 * Keeps, for this process only, what was learnt of settled closed-month history files: one Entry
 * per path holding optional Facts and any number of opaque summaries, each valid only while the
 * file's stat-derived Identity is unchanged. All state lives in one process-wide State behind a
 * single mutex. Every lookup and store first goes through entryFor, which discards an entry whose
 * identity no longer matches. Summaries carry a caller-given byte size; the shared order list
 * records use of each (path, key), and trim evicts from its front while the total exceeds the
 * limit. Facts count toward no limit and are never evicted by trim.
 */
#include "history/HistoryReadCache.h"

#include "history/HistoryStorage.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <list>
#include <mutex>
#include <sys/stat.h>
#include <utility>

namespace HistoryReadCache {

namespace {

// Its facts and summaries describe the file only as it was at identity; an entry whose summaries
// were all evicted stays, keeping its facts.
struct Entry
{
    Identity identity;
    std::optional<Facts> facts;
    struct Summary
    {
        QByteArray key;
        std::shared_ptr<const void> value;
        std::size_t bytes = 0;
    };
    // Most recently used last.
    std::list<Summary> summaries;
};

struct State
{
    std::mutex lock;
    QHash<QString, Entry> entries;
    std::size_t bytes = 0;
    // 32 << 20 is 33,554,432 bytes, the 32 MiB default.
    std::size_t limit = std::size_t(32) << 20;
    // Which summary was used last, for eviction: (path, key), most recent last.
    std::list<std::pair<QString, QByteArray>> order;
};

State &state()
{
    // A function-local static, so construction happens once even when first called from several
    // threads.
    static State instance;
    return instance;
}

std::int64_t nanoseconds(const timespec &time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// Month example: a file whose name gives March is refused while now is in March and accepted from
// April on. Settling example: now 100.0 s, max(mtime, ctime) 97.5 s, 2.5 is less than 5 seconds,
// so nothing is returned yet.
std::optional<Identity> identityOf(const struct stat &status, const QString &path, Date now, double settlingSeconds)
{
    if (!S_ISREG(status.st_mode))
        return std::nullopt;
    const auto month = HistoryStorage::fileMonth(QFileInfo(path).fileName());
    if (!month || !(*month < HistoryStorage::monthStart(now)))
        return std::nullopt;
    // Doubles serve only this age test; the Identity keeps the exact nanosecond integers.
    const double modified = static_cast<double>(status.st_mtim.tv_sec) + status.st_mtim.tv_nsec / 1e9;
    const double changed = static_cast<double>(status.st_ctim.tv_sec) + status.st_ctim.tv_nsec / 1e9;
    if (now.secondsSince1970() - std::max(modified, changed) < settlingSeconds)
        return std::nullopt;
    return Identity {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                     static_cast<std::int64_t>(status.st_size), nanoseconds(status.st_mtim),
                     nanoseconds(status.st_ctim)};
}

// The entry of `path` when it still describes `identity`; a stale one is dropped. Under the lock.
Entry *entryFor(State &s, const QString &path, const Identity &identity)
{
    const auto found = s.entries.find(path);
    if (found == s.entries.end())
        return nullptr;
    if (found->identity == identity)
        return &*found;
    // Each summary of the stale entry has its bytes taken off the total and its pair taken out of
    // order, keeping both in step with entries.
    for (const auto &summary : found->summaries) {
        s.bytes -= summary.bytes;
        s.order.remove(std::make_pair(path, summary.key));
    }
    s.entries.erase(found);
    return nullptr;
}

// Leaves order untouched: trim has already popped the pair, and rememberSummary removes it itself.
void dropSummary(State &s, const QString &path, const QByteArray &key)
{
    const auto found = s.entries.find(path);
    if (found == s.entries.end())
        return;
    for (auto it = found->summaries.begin(); it != found->summaries.end(); ++it) {
        if (it->key == key) {
            s.bytes -= it->bytes;
            found->summaries.erase(it);
            return;
        }
    }
}

void trim(State &s)
{
    // Example: limit 100, total 130, oldest summary 40 bytes; dropping it leaves 90 and the loop
    // stops.
    while (s.bytes > s.limit && !s.order.empty()) {
        const auto [path, key] = s.order.front();
        s.order.pop_front();
        dropSummary(s, path, key);
    }
}

} // namespace

std::optional<Identity> closedIdentity(const QString &path, Date now, double settlingSeconds)
{
    struct stat status;
    // lstat does not follow a symbolic link, so a link fails the regular-file test and yields
    // nothing.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return identityOf(status, path, now, settlingSeconds);
}

std::optional<Identity> closedIdentity(int fd, const QString &path, Date now, double settlingSeconds)
{
    struct stat status;
    // The path is still needed, for the month in the file name.
    if (::fstat(fd, &status) != 0)
        return std::nullopt;
    return identityOf(status, path, now, settlingSeconds);
}

std::optional<Facts> facts(const QString &path, const Identity &identity)
{
    State &s = state();
    const std::lock_guard guard(s.lock);
    const Entry *entry = entryFor(s, path, identity);
    // An entry created by rememberSummary exists without facts, so this can be nothing even for a
    // matching entry.
    return entry ? entry->facts : std::nullopt;
}

void rememberFacts(const QString &path, const Identity &identity, const Facts &facts)
{
    State &s = state();
    const std::lock_guard guard(s.lock);
    Entry *entry = entryFor(s, path, identity);
    if (!entry)
        entry = &*s.entries.insert(path, Entry {identity, std::nullopt, {}});
    entry->facts = facts;
}

std::shared_ptr<const void> summary(const QString &path, const Identity &identity, const QByteArray &key)
{
    State &s = state();
    const std::lock_guard guard(s.lock);
    Entry *entry = entryFor(s, path, identity);
    if (!entry)
        return nullptr;
    for (const auto &summary : entry->summaries) {
        if (summary.key == key) {
            auto pair = std::make_pair(path, key);
            // Moving the pair to the back marks it most recently used; list::remove scans the
            // whole order list.
            s.order.remove(pair);
            s.order.push_back(std::move(pair));
            return summary.value;
        }
    }
    return nullptr;
}

void rememberSummary(const QString &path, const Identity &identity, const QByteArray &key,
                     std::shared_ptr<const void> summary, std::size_t bytes)
{
    State &s = state();
    const std::lock_guard guard(s.lock);
    // A summary larger than the whole limit is not kept, rather than evicting every other summary
    // first.
    if (bytes > s.limit)
        return;
    Entry *entry = entryFor(s, path, identity);
    if (!entry)
        entry = &*s.entries.insert(path, Entry {identity, std::nullopt, {}});
    // Replacing a summary under the same key takes the old bytes off the total first, so it is not
    // counted twice.
    dropSummary(s, path, key);
    auto pair = std::make_pair(path, key);
    s.order.remove(pair);
    entry->summaries.push_back({key, std::move(summary), bytes});
    s.order.push_back(std::move(pair));
    s.bytes += bytes;
    // The new summary is at the back and fits the limit alone, so trim never evicts it.
    trim(s);
}

void forget(const QString &directory)
{
    State &s = state();
    const std::lock_guard guard(s.lock);
    // Only files directly in the folder match; those in its subfolders are kept.
    const QString folder = QFileInfo(directory).absoluteFilePath();
    for (auto it = s.entries.begin(); it != s.entries.end();) {
        if (QFileInfo(it.key()).absolutePath() != folder) {
            ++it;
            continue;
        }
        for (const auto &summary : it->summaries) {
            s.bytes -= summary.bytes;
            s.order.remove(std::make_pair(it.key(), summary.key));
        }
        it = s.entries.erase(it);
    }
}

void clear()
{
    State &s = state();
    const std::lock_guard guard(s.lock);
    s.entries.clear();
    s.order.clear();
    s.bytes = 0;
}

std::size_t summaryBytes()
{
    State &s = state();
    const std::lock_guard guard(s.lock);
    return s.bytes;
}

void setSummaryLimit(std::size_t bytes)
{
    State &s = state();
    const std::lock_guard guard(s.lock);
    s.limit = bytes;
    // Lowering the limit evicts at once; raising it evicts nothing.
    trim(s);
}

std::size_t summaryLimit()
{
    State &s = state();
    const std::lock_guard guard(s.lock);
    return s.limit;
}

} // namespace HistoryReadCache
