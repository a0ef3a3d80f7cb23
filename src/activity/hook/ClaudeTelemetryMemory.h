#pragma once

#include "activity/hook/ClaudeTelemetryParser.h"
#include "activity/hook/ClaudeTelemetrySnapshot.h"
#include "activity/hook/ClaudeTelemetrySource.h"

#include <deque>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>

// What the telemetry receiver remembers: the token deltas of the last two
// minutes (at most the newest 4,096) and when each session was last heard of
// (ten minutes, at most the 4,096 heard of most recently). Every addition and
// every snapshot trims it, so an idle receiver's memory shrinks at the next
// snapshot. Not thread-safe: the receiver holds its lock around every call.
class ClaudeTelemetryMemory final
{
public:
    static constexpr double deltaMemory = 120.0;
    static constexpr size_t maximumDeltas = 4096;
    static constexpr double sessionMemory = 600.0;
    // Anyone on the machine can post made-up session ids: past this many the
    // sessions heard of least recently are forgotten first.
    static constexpr size_t maximumSessions = 4096;
    static constexpr double snapshotWindow = 60.0;
    static constexpr double recentWindow = 20.0;

    // Every event marks its session as seen; those with tokens become deltas.
    void add(const std::vector<ClaudeTelemetryEvent> &events, double now);
    void prune(double now);
    ClaudeTelemetrySnapshot snapshot(double now);
    // The session counts and the latest event of the diagnostics, without copying the sessions.
    ClaudeTelemetryDiagnostics sessionCounts(double now);
    void clear();

    const std::deque<ActivityTokenDelta> &deltas() const { return m_deltas; }
    size_t sessionCount() const { return m_lastSeen.size(); }
    // True, once, when the sessions have shrunk to a quarter of the most
    // held since the last time (and that was many): the memory they took
    // can go back to the system.
    bool takeShrinkage();

private:
    void forget(std::set<std::pair<double, std::string>>::iterator oldest);
    void noteShrinkage();

    std::deque<ActivityTokenDelta> m_deltas;
    // At most the earliest time in the list (it may lag behind after the
    // delta holding it is dropped): nothing expires before it.
    double m_oldestDelta = std::numeric_limits<double>::infinity();
    // Each session's latest event, and the same sessions ordered by it, least recently seen first.
    std::map<std::string, double> m_lastSeen;
    std::set<std::pair<double, std::string>> m_bySeen;
    size_t m_mostSessions = 0;
    bool m_shrunk = false;
};
