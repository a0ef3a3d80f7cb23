#pragma once

#include "activity/hook/ClaudeActivitySnapshot.h"
#include "activity/hook/ProviderActivityState.h"

#include <functional>
#include <map>
#include <optional>
#include <string>

// Turns the session snapshot files that the hook processes keep in
// ".claude/kavelin/activity" into one reading for Claude: the running sessions
// and sub-agents, each session's new tokens since the previous read, the last
// task event, and whether the user is being waited for. It only reads: no
// lock, no write (the hook replaces each file atomically). The token totals it
// remembers between reads make the deltas, so the first read is a baseline
// that reports none. Not safe for concurrent use: one caller at a time.
class ClaudeActivityProbe final
{
public:
    using OwnerIsAlive = std::function<bool(const ClaudeActivityOwner &)>;

    // Without a liveness test, the owner must be a running process whose
    // start time is the recorded one (a reused process id never matches).
    explicit ClaudeActivityProbe(std::string homeDirectory, OwnerIsAlive ownerIsAlive = {});

    // `now` in seconds since 1970. Never fails: unreadable folders and files
    // only make the reading emptier.
    ProviderActivityReading read(double now);

    // The activity folder, the install folder above it, and ".claude".
    std::vector<std::string> watchedDirectories() const;

    // The default liveness test against the boot time the hook processes
    // used (BootTime::stable over the activity folder's record).
    static bool ownerIsRunning(const ClaudeActivityOwner &owner, double bootTime);

    static constexpr double futureTolerance = 2.0;
    static constexpr double recentWindow = 120.0;
    static constexpr double tokenFreshness = 30.0;
    static constexpr size_t filesPerRead = 256;
    static constexpr int64_t largestDelta = 1'000'000'000;
    static constexpr double startTimeTolerance = 0.001;

    // Exact status notes.
    static constexpr const char *waitingNote = "等待授权或输入";
    static constexpr const char *overdueNote = "任务状态待更新";

private:
    std::optional<ActivityTokenDelta> tokenDelta(const ClaudeActivitySnapshot &snapshot,
                                                 std::optional<int64_t> previousTotal,
                                                 std::optional<double> previousWeighted, double now) const;

    const std::string m_homeDirectory;
    const std::string m_activityDirectory;
    const OwnerIsAlive m_ownerIsAlive;
    std::map<std::string, int64_t> m_totals;
    std::map<std::string, double> m_weightedTotals;
    std::optional<double> m_baselineAt;
};
