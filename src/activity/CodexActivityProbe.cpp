/*
 * Works out which Codex threads are running and their token deltas. Each read lists the lock
 * files, keeps ids whose lock another process holds, and picks the state_N.sqlite with the largest
 * N. It maps each held id to a rollout file, from the database first and then from the day
 * folders, and passes each file to CodexRolloutTail, which either continues from the stored offset
 * or bootstraps. m_tails persists between reads, keyed by id, and loses an entry once its id is no
 * longer held or has no rollout file. The helpers in the anonymous namespace do text-only path
 * work, decimal parsing and day-folder keys.
 */
#include "activity/CodexActivityProbe.h"

#include "activity/CodexStateDatabase.h"
#include "platform/hook/PrivateFile.h"
#include "platform/hook/UuidText.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The number of trailing characters of a rollout base name taken as the thread id during the
// day-folder search.
constexpr size_t threadIdLength = 36;

// The entries of a folder, hidden ones left out, in the file system's order;
// an unreadable folder lists nothing.
std::vector<std::string> listDirectory(const std::string &folder)
{
    std::vector<std::string> names;
    // The deleter closes the folder on every return path.
    const std::unique_ptr<DIR, int (*)(DIR *)> directory(::opendir(folder.c_str()), ::closedir);
    if (!directory)
        return names;
    while (const dirent *entry = ::readdir(directory.get())) {
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    }
    return names;
}

// The name without its extension when the extension is exactly `extension`
// (a leading dot alone makes no extension).
std::optional<std::string_view> baseNameWithExtension(std::string_view name, std::string_view extension)
{
    // Uses the last dot: "a.b.jsonl" gives "a.b", while ".jsonl" (dot at 0) and "x.jsonl.tmp" give
    // nothing.
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.substr(dot + 1) != extension)
        return std::nullopt;
    return name.substr(0, dot);
}

std::string_view lastComponent(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A signed decimal: an optional sign, then digits only.
std::optional<int64_t> decimal(std::string_view text)
{
    // "-" alone empties after the sign is dropped and is rejected. "-9223372036854775808" has
    // magnitude INT64_MAX+1, and the unsigned 0 - magnitude cast back yields INT64_MIN. Too many
    // digits makes from_chars report out of range.
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
        text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    if (negative)
        return magnitude <= uint64_t(INT64_MAX) + 1 ? std::optional(static_cast<int64_t>(0 - magnitude)) : std::nullopt;
    return magnitude <= uint64_t(INT64_MAX) ? std::optional(static_cast<int64_t>(magnitude)) : std::nullopt;
}

// An absolute path with "." and ".." segments removed, as text alone; nothing
// for a relative path or one holding a NUL byte.
std::optional<std::string> standardized(const std::string &path)
{
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
        return std::nullopt;
    std::vector<std::string_view> parts;
    const std::string_view text = path;
    // Example: "/a/./b/../c" collects a and b, pops b, then adds c, giving "/a/c". ".." at the
    // root stays at the root. Links are not followed here, so validRollout resolves them
    // afterwards.
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('/', start), text.size());
        const std::string_view part = text.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result;
    for (const std::string_view part : parts) {
        result.push_back('/');
        result.append(part);
    }
    return result.empty() ? std::string("/") : result;
}

std::optional<std::string> resolved(const std::string &path)
{
    // realpath with a null buffer allocates the result, which std::free releases; a missing file
    // gives nothing.
    const std::unique_ptr<char, void (*)(void *)> real(::realpath(path.c_str(), nullptr), std::free);
    if (!real)
        return std::nullopt;
    return std::string(real.get());
}

std::string dayKey(const tm &parts)
{
    char text[32];
    // Produces zero-padded year/month/day joined by slashes, the relative folder under sessions.
    std::snprintf(text, sizeof text, "%04d/%02d/%02d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
    return text;
}

// A folder's entry; empty below no folder.
std::string under(const std::string &folder, const char *name)
{
    // An empty home leaves all three folders empty, and read() then returns at once.
    return folder.empty() ? std::string() : folder + "/" + name;
}

} // namespace

CodexActivityProbe::CodexActivityProbe(const std::string &homeDirectory, std::function<bool()> interrupted)
    : m_codexDirectory(under(homeDirectory, ".codex")), m_sessionsDirectory(under(m_codexDirectory, "sessions")),
      m_locksDirectory(under(m_codexDirectory, "thread-writer-locks")), m_interrupted(std::move(interrupted))
{
}

// A shared non-blocking lock succeeds unless another open file holds an exclusive one. On success
// it is released and the file is reported free. Failure counts as held only when errno is
// EWOULDBLOCK; any other error is free.
bool CodexActivityProbe::writerLockHeld(const std::string &lockPath)
{
    // Non-blocking, so that a FIFO in the folder cannot stall the read.
    const int fd = ::open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    const PrivateFile::Descriptor file(fd);
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

std::set<std::string> CodexActivityProbe::heldWriterIDs() const
{
    std::set<std::string> held;
    for (const std::string &name : listDirectory(m_locksDirectory)) {
        // Only names of the form "<uuid>.lock" count, and the set removes duplicates and sorts the
        // ids.
        const auto id = baseNameWithExtension(name, "lock");
        if (id && isUuidText(*id) && writerLockHeld(m_locksDirectory + "/" + name))
            held.emplace(*id);
    }
    return held;
}

std::optional<std::string> CodexActivityProbe::stateDatabasePath() const
{
    constexpr std::string_view prefix = "state_";
    constexpr std::string_view suffix = ".sqlite";
    std::optional<std::string> chosen;
    int64_t largest = 0;
    for (const std::string &name : listDirectory(m_codexDirectory)) {
        const std::string_view text = name;
        // Requires at least one character between prefix and suffix. The first parseable number is
        // taken whatever its sign, so "state_-1" then "state_0" ends on 0, and "state_x.sqlite" is
        // skipped.
        if (text.size() <= prefix.size() + suffix.size() || !text.starts_with(prefix) || !text.ends_with(suffix))
            continue;
        const auto number = decimal(text.substr(prefix.size(), text.size() - prefix.size() - suffix.size()));
        // Of equal numbers the first listed wins.
        if (number && (!chosen || *number > largest)) {
            chosen = m_codexDirectory + "/" + name;
            largest = *number;
        }
    }
    return chosen;
}

bool CodexActivityProbe::validRollout(const std::string &path, const std::string &id) const
{
    const auto real = resolved(path);
    const auto sessions = resolved(m_sessionsDirectory);
    // Both sides are resolved so that links land on real places. The trailing "/" stops a sibling
    // such as "sessions2" from matching.
    if (!real || !sessions || !real->starts_with(*sessions + "/"))
        return false;
    const auto base = baseNameWithExtension(lastComponent(*real), "jsonl");
    return base && base->ends_with(id);
}

std::vector<std::string> CodexActivityProbe::recentSessionDirectories(double now) const
{
    // Non-finite or huge times give no folders, keeping the floor and the time_t cast in range.
    if (!std::isfinite(now) || std::fabs(now) > 1e15)
        return {};
    const auto seconds = static_cast<time_t>(std::floor(now));
    // The local zone as the system has it now, not as it was at start.
    ::tzset();
    std::set<std::string> keys;
    // Covers the local and the UTC day, giving two to four keys after the set removes duplicates.
    // "YYYY/MM/DD" strings sort in calendar order, so the folders come out oldest first.
    for (const bool local : {true, false}) {
        tm today {};
        if (!(local ? ::localtime_r(&seconds, &today) : ::gmtime_r(&seconds, &today)))
            continue;
        keys.insert(dayKey(today));
        // The calendar day before, whatever the time of day and the zone's shifts.
        tm yesterday {};
        yesterday.tm_year = today.tm_year;
        yesterday.tm_mon = today.tm_mon;
        // Day 1 becomes day 0, which timegm normalises to the last day of the previous month.
        // Working at noon in UTC keeps zone and daylight shifts out of the result.
        yesterday.tm_mday = today.tm_mday - 1;
        yesterday.tm_hour = 12;
        const time_t noon = ::timegm(&yesterday);
        tm normalised {};
        if (noon != time_t(-1) && ::gmtime_r(&noon, &normalised))
            keys.insert(dayKey(normalised));
    }
    std::vector<std::string> folders;
    for (const std::string &key : keys)
        folders.push_back(m_sessionsDirectory + "/" + key);
    return folders;
}

std::map<std::string, std::string> CodexActivityProbe::rolloutPaths(const std::set<std::string> &ids,
                                                                    const std::optional<std::string> &databasePath,
                                                                    double now) const
{
    std::map<std::string, std::string> paths;
    // Database paths that fail standardizing or validation are treated as missing and fall back to
    // the folder search.
    if (databasePath) {
        CodexStateDatabase::QueryLimits limits;
        limits.interrupted = m_interrupted;
        for (const auto &[id, stored] : CodexStateDatabase::rolloutPaths(*databasePath, ids, limits)) {
            const auto path = standardized(stored);
            if (path && validRollout(*path, id))
                paths[id] = *path;
        }
    }
    std::set<std::string> missing;
    for (const std::string &id : ids) {
        if (!paths.contains(id))
            missing.insert(id);
    }
    if (missing.empty())
        return paths;
    // Oldest day first, so that a file in a newer day folder wins.
    for (const std::string &folder : recentSessionDirectories(now)) {
        for (const std::string &name : listDirectory(folder)) {
            const auto base = baseNameWithExtension(name, "jsonl");
            if (!base || base->size() < threadIdLength)
                continue;
            // Takes the last threadIdLength characters of the base name as the candidate id.
            const std::string candidate(base->substr(base->size() - threadIdLength));
            const std::string path = folder + "/" + name;
            // Only ids missing after the database are filled; a later folder or a later listed
            // name overwrites an earlier match.
            if (missing.contains(candidate) && validRollout(path, candidate))
                paths[candidate] = path;
        }
    }
    return paths;
}

ProviderActivityReading CodexActivityProbe::read(double now)
{
    // Without a home there is no Codex folder.
    if (m_codexDirectory.empty())
        return {};
    ProviderActivityReading reading;
    // Folders are watched even when nothing runs, so a new lock or database shows up.
    reading.watchedDirectories = {m_codexDirectory, m_locksDirectory};
    const std::set<std::string> held = heldWriterIDs();
    const auto database = stateDatabasePath();
    if (database) {
        reading.watchedFiles.push_back(*database);
        struct stat status;
        // The write-ahead log is watched only when it exists at read time.
        if (::stat((*database + "-wal").c_str(), &status) == 0)
            reading.watchedFiles.push_back(*database + "-wal");
    }
    // With no held locks every tail is dropped, so a thread that returns is bootstrapped afresh.
    if (held.empty()) {
        m_tails.clear();
        return reading;
    }
    const std::map<std::string, std::string> paths = rolloutPaths(held, database, now);
    // Drops tails whose id is no longer held or now has no rollout file.
    std::erase_if(m_tails, [&](const auto &item) { return !held.contains(item.first) || !paths.contains(item.first); });

    for (const std::string &id : held) {
        const auto found = paths.find(id);
        if (found == paths.end())
            continue;
        const std::string &path = found->second;
        // A file that cannot be opened or examined keeps its tail for the next read.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        const PrivateFile::Descriptor file(fd);
        struct stat status;
        if (::fstat(fd, &status) != 0 || status.st_size < 0 || !S_ISREG(status.st_mode))
            continue;
        reading.watchedFiles.push_back(path);
        const auto size = static_cast<uint64_t>(status.st_size);
        const CodexRolloutTail::FileIdentity identity {status.st_dev, status.st_ino};

        const auto stored = m_tails.find(id);
        // A moved-out entry is always either reassigned or erased below, so no moved-from tail
        // stays in the map.
        CodexRolloutTail::Tail tail = stored != m_tails.end() ? std::move(stored->second) : CodexRolloutTail::Tail();
        // Continues only for the same device, inode and path, a file that has not shrunk, and
        // growth within maximumRead. For example, offset 1000 and size 1000 continue but read
        // nothing.
        const bool continues = tail.identity == identity && tail.path == path && size >= tail.offset
            && size - tail.offset <= CodexRolloutTail::maximumRead;
        if (continues) {
            if (size > tail.offset)
                CodexRolloutTail::readAppend(fd, size, tail, id, now, reading.tokenDeltas);
        } else {
            // Replaced, moved, truncated, grown too far, or new: start over from the end.
            tail = CodexRolloutTail::bootstrap(fd, size, identity, path, now);
        }
        // A writer that let go while the file was read no longer counts.
        if (writerLockHeld(m_locksDirectory + "/" + id + ".lock")) {
            if (tail.running)
                reading.runningSessionIDs.insert(id);
            m_tails[id] = std::move(tail);
        } else {
            m_tails.erase(id);
        }
    }
    return reading;
}
