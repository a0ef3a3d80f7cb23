#pragma once

#include "activity/hook/ProviderActivityState.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

// The telemetry receiver's recent memory at one moment, as the activity
// worker folds it into the Claude reading. Sessions are named by their hash,
// as in the hook files, so telemetry can replace transcript counts session by session.
struct ClaudeTelemetrySnapshot final
{
    // Deltas of the last 60 s in the order they arrived, each weighted.
    std::vector<ActivityTokenDelta> tokenDeltas;
    // Sessions whose latest event lies within the last 600 s.
    std::set<std::string> knownSessionIDs;
    // Sessions whose latest event lies within the last 20 s.
    std::set<std::string> recentSessionIDs;
    // The latest event of any known session.
    std::optional<double> lastEventAt;

    bool operator==(const ClaudeTelemetrySnapshot &) const = default;

    // The reading with the transcript deltas of every known session replaced
    // by telemetry's. Without hooks, sessions heard from recently count as running.
    ProviderActivityReading merged(const ProviderActivityReading &reading, bool hooksEnabled) const;
};
