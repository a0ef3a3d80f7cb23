/*
 * Keeps the telemetry receiver's recent state: token deltas in arrival order, a map from session
 * hash to its latest event time, and a set of (time, session) pairs holding the same sessions in
 * time order. `add` folds events in and then prunes; `snapshot` and `sessionCounts` prune before
 * reading. The map and set must always name the same sessions, so every removal goes through
 * `forget`.
 */
#include "activity/hook/ClaudeTelemetryMemory.h"

#include <algorithm>
#include <limits>
#include <utility>

void ClaudeTelemetryMemory::add(const std::vector<ClaudeTelemetryEvent> &events, double now)
{
    for (const ClaudeTelemetryEvent &event : events) {
        // A session's time only moves forward: an event no later than the stored time changes
        // nothing.
        const auto [seen, inserted] = m_lastSeen.try_emplace(event.sessionID, event.at);
        if (inserted) {
            m_bySeen.emplace(event.at, event.sessionID);
        } else if (event.at > seen->second) {
            // The set is ordered by time, so the pair is taken out, its time changed and the same
            // node put back.
            auto node = m_bySeen.extract({seen->second, seen->first});
            node.value().first = event.at;
            m_bySeen.insert(std::move(node));
            seen->second = event.at;
        }
        if (event.tokens > 0 || event.weightedTokens > 0) {
            m_deltas.push_back(ActivityTokenDelta {event.sessionID, event.at, event.tokens, event.weightedTokens});
            m_oldestDelta = std::min(m_oldestDelta, event.at);
        }
    }
    prune(now);
}

void ClaudeTelemetryMemory::prune(double now)
{
    // Every batch prunes: the deltas are walked only when one of them may
    // have expired, so a busy receiver does not rescan them per batch.
    const double oldest = now - deltaMemory;
    if (m_oldestDelta < oldest) {
        std::erase_if(m_deltas, [&](const ActivityTokenDelta &delta) { return delta.at < oldest; });
        m_oldestDelta = std::numeric_limits<double>::infinity();
        for (const ActivityTokenDelta &delta : m_deltas)
            m_oldestDelta = std::min(m_oldestDelta, delta.at);
    }
    // Deltas sit in arrival order, so the front ones dropped here arrived first, which need not
    // make them the earliest in time.
    if (m_deltas.size() > maximumDeltas)
        m_deltas.erase(m_deltas.begin(), m_deltas.end() - static_cast<std::ptrdiff_t>(maximumDeltas));

    m_mostSessions = std::max(m_mostSessions, m_lastSeen.size());
    const double forgotten = now - sessionMemory;
    // A session last seen exactly `sessionMemory` ago is forgotten too: at now 1000, one seen at
    // 400 goes and one seen at 400.5 stays.
    while (!m_bySeen.empty() && !(m_bySeen.begin()->first > forgotten))
        forget(m_bySeen.begin());
    while (m_lastSeen.size() > maximumSessions)
        forget(m_bySeen.begin());
    noteShrinkage();
}

ClaudeTelemetrySnapshot ClaudeTelemetryMemory::snapshot(double now)
{
    prune(now);
    ClaudeTelemetrySnapshot snapshot;
    for (const ActivityTokenDelta &delta : m_deltas)
        if (delta.at > now - snapshotWindow)
            snapshot.tokenDeltas.push_back(delta);
    for (const auto &[session, at] : m_lastSeen)
        snapshot.knownSessionIDs.insert(snapshot.knownSessionIDs.end(), session);
    for (auto it = m_bySeen.rbegin(); it != m_bySeen.rend() && it->first > now - recentWindow; ++it)
        snapshot.recentSessionIDs.insert(it->second);
    if (!m_bySeen.empty())
        snapshot.lastEventAt = m_bySeen.rbegin()->first;
    return snapshot;
}

ClaudeTelemetryDiagnostics ClaudeTelemetryMemory::sessionCounts(double now)
{
    prune(now);
    ClaudeTelemetryDiagnostics counts;
    counts.knownSessions = m_lastSeen.size();
    for (auto it = m_bySeen.rbegin(); it != m_bySeen.rend() && it->first > now - recentWindow; ++it)
        ++counts.recentSessions;
    if (!m_bySeen.empty())
        counts.lastEventAt = m_bySeen.rbegin()->first;
    return counts;
}

void ClaudeTelemetryMemory::clear()
{
    // Swapping with an empty deque releases its blocks, which clear alone may keep.
    std::deque<ActivityTokenDelta>().swap(m_deltas);
    m_lastSeen.clear();
    m_bySeen.clear();
    m_oldestDelta = std::numeric_limits<double>::infinity();
    noteShrinkage();
}

bool ClaudeTelemetryMemory::takeShrinkage()
{
    return std::exchange(m_shrunk, false);
}

void ClaudeTelemetryMemory::noteShrinkage()
{
    // Small changes are not worth a trip to the system.
    constexpr size_t many = 1024;
    // With a peak of 4,096 sessions, dropping to 1,024 sets the flag and makes 1,024 the new peak.
    if (m_mostSessions >= many && m_lastSeen.size() <= m_mostSessions / 4) {
        m_shrunk = true;
        m_mostSessions = m_lastSeen.size();
    }
}

void ClaudeTelemetryMemory::forget(std::set<std::pair<double, std::string>>::iterator oldest)
{
    // The map entry is erased first because erasing the set node invalidates `oldest`.
    m_lastSeen.erase(oldest->second);
    m_bySeen.erase(oldest);
}
