#include "activity/hook/ClaudeTelemetryMemory.h"

#include <algorithm>
#include <limits>

void ClaudeTelemetryMemory::add(const std::vector<ClaudeTelemetryEvent> &events, double now)
{
    for (const ClaudeTelemetryEvent &event : events) {
        const auto [seen, inserted] = m_lastSeen.try_emplace(event.sessionID, event.at);
        if (inserted)
            m_oldestSeen = std::min(m_oldestSeen, event.at);
        else if (event.at > seen->second)
            seen->second = event.at;
        if (event.tokens > 0 || event.weightedTokens > 0) {
            m_deltas.push_back(ActivityTokenDelta {event.sessionID, event.at, event.tokens, event.weightedTokens});
            m_oldestDelta = std::min(m_oldestDelta, event.at);
        }
    }
    prune(now);
}

void ClaudeTelemetryMemory::prune(double now)
{
    // Every batch prunes: the lists are walked only when something in them
    // may have expired, so a busy receiver does not rescan them per batch.
    const double oldest = now - deltaMemory;
    if (m_oldestDelta < oldest) {
        std::erase_if(m_deltas, [&](const ActivityTokenDelta &delta) { return delta.at < oldest; });
        m_oldestDelta = std::numeric_limits<double>::infinity();
        for (const ActivityTokenDelta &delta : m_deltas)
            m_oldestDelta = std::min(m_oldestDelta, delta.at);
    }
    if (m_deltas.size() > maximumDeltas)
        m_deltas.erase(m_deltas.begin(), m_deltas.end() - static_cast<std::ptrdiff_t>(maximumDeltas));
    const double forgotten = now - sessionMemory;
    if (!(m_oldestSeen > forgotten)) {
        std::erase_if(m_lastSeen, [&](const auto &session) { return !(session.second > forgotten); });
        m_oldestSeen = std::numeric_limits<double>::infinity();
        for (const auto &[session, at] : m_lastSeen)
            m_oldestSeen = std::min(m_oldestSeen, at);
    }
}

ClaudeTelemetrySnapshot ClaudeTelemetryMemory::snapshot(double now)
{
    prune(now);
    ClaudeTelemetrySnapshot snapshot;
    for (const ActivityTokenDelta &delta : m_deltas)
        if (delta.at > now - snapshotWindow)
            snapshot.tokenDeltas.push_back(delta);
    for (const auto &[session, at] : m_lastSeen) {
        snapshot.knownSessionIDs.insert(session);
        if (at > now - recentWindow)
            snapshot.recentSessionIDs.insert(session);
        if (!snapshot.lastEventAt || at > *snapshot.lastEventAt)
            snapshot.lastEventAt = at;
    }
    return snapshot;
}

void ClaudeTelemetryMemory::clear()
{
    m_deltas.clear();
    m_lastSeen.clear();
    m_oldestDelta = std::numeric_limits<double>::infinity();
    m_oldestSeen = std::numeric_limits<double>::infinity();
}
