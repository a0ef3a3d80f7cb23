#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The values in which local activity travels from the sources (hook snapshot
// files, telemetry, Codex files) through the estimator to the published state
// and the brand icons. Plain values without I/O, safe to copy across threads.
// Times are seconds since 1970 (convert with Date(seconds) on the Qt side).

// One increment of tokens of one session.
struct ActivityTokenDelta final
{
    // Claude Code session hash or Codex thread id.
    std::string sessionID;
    double at = 0.0;
    // Raw token count of the increment.
    int64_t tokens = 0;
    // The increment in weighted tokens; absent when the source does not weight.
    std::optional<double> weightedTokens;

    bool operator==(const ActivityTokenDelta &) const = default;
};

// What one source reports for one provider in one read.
struct ProviderActivityReading final
{
    std::set<std::string> runningSessionIDs;
    // In the source's order; a source may repeat a delta it reported before.
    std::vector<ActivityTokenDelta> tokenDeltas;
    // Local paths whose change should trigger a new read.
    std::vector<std::string> watchedFiles;
    std::vector<std::string> watchedDirectories;
    // A short note for the user, shown while nothing runs (UTF-8).
    std::optional<std::string> statusNote;
    std::optional<double> lastTaskEventAt;
    // Waiting for the user's permission or input.
    bool isPaused = false;
};

// The published activity of one provider. Every field at its default is the
// idle state that every reset returns to. Equality compares doubles by value,
// so a NaN never equals anything.
struct ProviderActivityState final
{
    int runningTaskCount = 0;
    // Decayed weighted token rate, one decimal; present only when above 0.
    std::optional<double> tokensPerSecond;
    std::optional<std::string> statusNote;
    std::optional<double> lastTaskEventAt;
    bool isPaused = false;
    // Consumption rate inferred from quota readings, percentage points per minute.
    std::optional<double> quotaPercentPerMinute;
    // The running state itself was inferred from quota consumption, not seen locally.
    bool isInferredFromQuota = false;

    bool operator==(const ProviderActivityState &) const = default;

    // Seconds for one turn of the brand icon, a multiple of 0.5 from 2 to 12;
    // nothing while no task runs (the icon stands still).
    std::optional<double> rotationDuration() const;
    // The brand icon's tooltip (UTF-8).
    std::string helpText() const;
    // Folds a quota-derived consumption rate measured from a sample that began
    // at `sampledFrom` into a copy; a local token rate always wins.
    ProviderActivityState mergingQuotaEstimate(double percentPerMinute, double sampledFrom) const;
};

struct ProviderActivityPair final
{
    ProviderActivityState codex;
    ProviderActivityState claude;

    bool operator==(const ProviderActivityPair &) const = default;
};
