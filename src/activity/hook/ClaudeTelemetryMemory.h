#pragma once

#include "activity/hook/ClaudeTelemetryParser.h"
#include "activity/hook/ClaudeTelemetrySnapshot.h"

#include <deque>
#include <limits>
#include <string>
#include <unordered_map>

// What the telemetry receiver remembers: the token deltas of the last two
// minutes (at most the newest 4,096) and when each session was last heard of
// (ten minutes). Every addition and every snapshot trims it, so an idle
// receiver's memory shrinks at the next snapshot. Not thread-safe: the
// receiver holds its lock around every call.
class ClaudeTelemetryMemory final
{
public:
    static constexpr double deltaMemory = 120.0;
    static constexpr size_t maximumDeltas = 4096;
    static constexpr double sessionMemory = 600.0;
    static constexpr double snapshotWindow = 60.0;
    static constexpr double recentWindow = 20.0;

    // Every event marks its session as seen; those with tokens become deltas.
    void add(const std::vector<ClaudeTelemetryEvent> &events, double now);
    void prune(double now);
    ClaudeTelemetrySnapshot snapshot(double now);
    void clear();

    const std::deque<ActivityTokenDelta> &deltas() const { return m_deltas; }
    size_t sessionCount() const { return m_lastSeen.size(); }

private:
    std::deque<ActivityTokenDelta> m_deltas;
    std::unordered_map<std::string, double> m_lastSeen;
    // At most the earliest time in each list (it may lag behind after the
    // entry holding it is dropped or moves later): nothing expires before it.
    double m_oldestDelta = std::numeric_limits<double>::infinity();
    double m_oldestSeen = std::numeric_limits<double>::infinity();
};
