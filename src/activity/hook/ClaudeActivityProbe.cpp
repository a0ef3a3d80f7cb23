#include "activity/hook/ClaudeActivityProbe.h"

#include "activity/hook/ClaudeActivityFiles.h"
#include "platform/hook/BootTime.h"
#include "platform/hook/ProcessInfo.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/stat.h>

namespace {

struct Entry final
{
    std::string name;
    // Nothing when the time could not be read: such a file sorts last.
    std::optional<timespec> modified;
};

bool isSessionFileName(std::string_view name)
{
    constexpr std::string_view extension = ".json";
    return name.size() == 64 + extension.size() && name.ends_with(extension)
        && ClaudeActivityFiles::validHash(name.substr(0, 64));
}

bool newerFirst(const Entry &a, const Entry &b)
{
    if (a.modified.has_value() != b.modified.has_value())
        return a.modified.has_value();
    if (a.modified) {
        const timespec &x = *a.modified;
        const timespec &y = *b.modified;
        if (x.tv_sec != y.tv_sec)
            return x.tv_sec > y.tv_sec;
        if (x.tv_nsec != y.tv_nsec)
            return x.tv_nsec > y.tv_nsec;
    }
    return a.name < b.name;
}

// The session files of the folder with their modification times, the newest
// first; an unreadable folder lists nothing.
std::vector<Entry> sessionFiles(const std::string &folder)
{
    std::vector<Entry> entries;
    const std::unique_ptr<DIR, int (*)(DIR *)> directory(::opendir(folder.c_str()), ::closedir);
    if (!directory)
        return entries;
    while (const dirent *entry = ::readdir(directory.get())) {
        const std::string_view name = entry->d_name;
        if (name.starts_with('.') || !isSessionFileName(name))
            continue;
        struct stat status;
        Entry kept {std::string(name), std::nullopt};
        if (::fstatat(::dirfd(directory.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0)
            kept.modified = status.st_mtim;
        entries.push_back(std::move(kept));
    }
    std::sort(entries.begin(), entries.end(), newerFirst);
    return entries;
}

} // namespace

ClaudeActivityProbe::ClaudeActivityProbe(std::string homeDirectory, OwnerIsAlive ownerIsAlive)
    : m_homeDirectory(std::move(homeDirectory)),
      m_activityDirectory(ClaudeActivityFiles::activityDirectory(m_homeDirectory)),
      m_ownerIsAlive(std::move(ownerIsAlive))
{
}

std::vector<std::string> ClaudeActivityProbe::watchedDirectories() const
{
    return {m_activityDirectory, m_homeDirectory + "/.claude/kavelin", m_homeDirectory + "/.claude"};
}

bool ClaudeActivityProbe::ownerIsRunning(const ClaudeActivityOwner &owner, double bootTime)
{
    if (owner.pid < 1)
        return false;
    if (::kill(owner.pid, 0) != 0 && errno != EPERM)
        return false;
    const auto started = ProcessInfo::startTime(owner.pid, bootTime);
    return started && std::fabs(*started - owner.startedAt) < startTimeTolerance;
}

ProviderActivityReading ClaudeActivityProbe::read(double now)
{
    // Without a home there is no activity folder.
    if (m_homeDirectory.empty())
        return {};
    ProviderActivityReading reading;
    reading.watchedDirectories = watchedDirectories();
    const bool isBaselineRead = !m_baselineAt;
    if (isBaselineRead)
        m_baselineAt = now;

    // The boot time the hooks recorded is read once per read, and only when a file needs it.
    std::optional<double> recordedBootTime;
    const auto bootTime = [&] {
        if (!recordedBootTime)
            recordedBootTime = BootTime::stable(ClaudeActivityFiles::bootTimeRecord(m_activityDirectory), false);
        return *recordedBootTime;
    };
    const auto alive = [&](const ClaudeActivityOwner &owner) {
        return m_ownerIsAlive ? m_ownerIsAlive(owner) : ownerIsRunning(owner, bootTime());
    };

    // The hooks compute a process's start time from the boot time recorded at
    // the first hook of the boot, and stamp their events with the clock of the
    // moment. Once the wall clock is set back, every process started since
    // lies that far ahead of the clock, and a session that began before the
    // step keeps its creation time ahead for as long; without this allowance
    // such sessions would be dropped as from the future until the clock caught
    // up. How far the record lies after the kernel's figure now is how far the
    // clock went back (nothing after a step forward, or without a record).
    const auto fromTheFuture = [&](double at) {
        const double limit = now + futureTolerance;
        return at > limit && at > limit + std::max(0.0, bootTime() - BootTime::current());
    };
    const auto snapshotFromTheFuture = [&](const ClaudeActivitySnapshot &snapshot) {
        return fromTheFuture(snapshot.createdAt) || fromTheFuture(snapshot.capturedAt)
            || fromTheFuture(snapshot.heartbeatAt) || (snapshot.tokenAt && fromTheFuture(*snapshot.tokenAt))
            || fromTheFuture(snapshot.owner.startedAt);
    };

    std::vector<Entry> entries = sessionFiles(m_activityDirectory);
    if (entries.size() > filesPerRead)
        entries.resize(filesPerRead);

    std::set<std::string> seen;
    bool sawPaused = false;
    bool sawStale = false;
    for (const Entry &entry : entries) {
        auto snapshot = ClaudeActivityFiles::read(m_activityDirectory + "/" + entry.name);
        if (!snapshot || snapshot->sessionHash != std::string_view(entry.name).substr(0, 64))
            continue;
        bool knownAlive = false;
        if (snapshotFromTheFuture(*snapshot)) {
            // Further ahead than the record allows: the clock ran ahead
            // before the record was kept, or after it, and was then set back.
            // While its Claude Code process runs, the session counts, its
            // times read as now until its next hook brings them back.
            if (!alive(snapshot->owner))
                continue;
            knownAlive = true;
            snapshot->limitEventTimes(now + futureTolerance, now);
        }
        const std::string &session = snapshot->sessionHash;
        seen.insert(session);

        // Remembered before any further check, so a session skipped below
        // still reports only its growth from here on.
        std::optional<int64_t> previousTotal;
        std::optional<double> previousWeighted;
        if (const auto found = m_totals.find(session); found != m_totals.end())
            previousTotal = found->second;
        if (const auto found = m_weightedTotals.find(session); found != m_weightedTotals.end())
            previousWeighted = found->second;
        m_totals[session] = snapshot->totalTokens;
        if (snapshot->weightedTokens)
            m_weightedTotals[session] = *snapshot->weightedTokens;
        else
            m_weightedTotals.erase(session);

        const bool ownerAlive = knownAlive || alive(snapshot->owner);
        // An active session whose process is gone says nothing at all; an
        // idle or paused one still tells when its last event was.
        if (!ownerAlive && snapshot->phase == ClaudeActivityPhase::active)
            continue;
        if (!reading.lastTaskEventAt || *reading.lastTaskEventAt < snapshot->capturedAt)
            reading.lastTaskEventAt = snapshot->capturedAt;
        if (!ownerAlive)
            continue;

        if (snapshot->phase == ClaudeActivityPhase::paused)
            sawPaused = true;
        const double recent = now - recentWindow;
        if (snapshot->phase == ClaudeActivityPhase::active && snapshot->heartbeatAt < recent) {
            sawStale = true;
        } else {
            sawStale |= std::any_of(snapshot->agents.begin(), snapshot->agents.end(), [&](const auto &agent) {
                return agent.second.phase == ClaudeActivityPhase::active && agent.second.at < recent;
            });
        }
        if (snapshot->capturedAt < recent)
            continue;

        if (!isBaselineRead && snapshot->tokenAt) {
            if (auto delta = tokenDelta(*snapshot, previousTotal, previousWeighted, now))
                reading.tokenDeltas.push_back(std::move(*delta));
        }
        if (snapshot->phase == ClaudeActivityPhase::active && snapshot->heartbeatAt >= recent)
            reading.runningSessionIDs.insert(session);
        for (const auto &[key, agent] : snapshot->agents) {
            if (agent.phase == ClaudeActivityPhase::active && agent.at >= recent && !fromTheFuture(agent.at))
                reading.runningSessionIDs.insert(session + ":" + key);
        }
    }

    // Sessions this read did not see (gone, invalid, beyond the newest files) start over.
    std::erase_if(m_totals, [&](const auto &item) { return !seen.contains(item.first); });
    std::erase_if(m_weightedTotals, [&](const auto &item) { return !seen.contains(item.first); });

    if (reading.runningSessionIDs.empty()) {
        reading.isPaused = sawPaused;
        if (sawStale)
            reading.statusNote = overdueNote;
        else if (sawPaused)
            reading.statusNote = waitingNote;
    }
    return reading;
}

std::optional<ActivityTokenDelta> ClaudeActivityProbe::tokenDelta(const ClaudeActivitySnapshot &snapshot,
                                                                  std::optional<int64_t> previousTotal,
                                                                  std::optional<double> previousWeighted,
                                                                  double now) const
{
    const double baseline = *m_baselineAt;
    const double tokenAt = *snapshot.tokenAt;
    if (!(tokenAt > baseline) || tokenAt < now - tokenFreshness)
        return std::nullopt;
    // A session first met after the baseline reports its whole total only
    // when it was created after the baseline; otherwise its growth counts
    // from the next read on.
    const bool newSession = !previousTotal;
    if (newSession && (snapshot.createdAt < baseline || snapshot.totalTokens < 0))
        return std::nullopt;
    const int64_t previous = previousTotal.value_or(0);
    if (snapshot.totalTokens < previous)
        return std::nullopt;
    const int64_t tokens = snapshot.totalTokens - previous;

    std::optional<double> weighted;
    if (previousWeighted) {
        if (snapshot.weightedTokens)
            weighted = *snapshot.weightedTokens - *previousWeighted;
    } else if (newSession) {
        weighted = snapshot.weightedTokens;
    }
    if (tokens > largestDelta || (weighted && *weighted < 0))
        return std::nullopt;
    if (tokens <= 0 && !(weighted && *weighted > 0))
        return std::nullopt;
    return ActivityTokenDelta {snapshot.sessionHash, tokenAt, tokens, weighted};
}
