/*
 * Combines a telemetry snapshot with a provider reading on a copy of the reading, leaving both
 * inputs unchanged.
 */
#include "activity/hook/ClaudeTelemetrySnapshot.h"

#include <algorithm>

ProviderActivityReading ClaudeTelemetrySnapshot::merged(const ProviderActivityReading &reading, bool hooksEnabled) const
{
    ProviderActivityReading result = reading;
    // With no known session the reading's deltas are left alone.
    if (!knownSessionIDs.empty()) {
        std::erase_if(result.tokenDeltas,
                      [&](const ActivityTokenDelta &delta) { return knownSessionIDs.contains(delta.sessionID); });
        result.tokenDeltas.insert(result.tokenDeltas.end(), tokenDeltas.begin(), tokenDeltas.end());
    }
    if (!hooksEnabled)
        result.runningSessionIDs.insert(recentSessionIDs.begin(), recentSessionIDs.end());
    return result;
}
