#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One Claude Code session as the hook processes leave it on disk, in
// ".claude/kavelin/activity/<session hash>.json". The hook mode writes it under
// the session's lock; the application reads it without a lock, relying on
// the atomic replace. Times are seconds since 1970.

enum class ClaudeActivityPhase {
    active,
    paused,
    idle,
};

// "active", "paused" or "idle".
std::string_view claudeActivityPhaseRawValue(ClaudeActivityPhase phase);
std::optional<ClaudeActivityPhase> claudeActivityPhaseFromRawValue(std::string_view rawValue);

// The Claude Code process that runs a session: a reused process id never
// matches because the start time differs.
struct ClaudeActivityOwner final
{
    int32_t pid = 0;
    // Seconds since 1970, microsecond resolution.
    double startedAt = 0.0;

    bool operator==(const ClaudeActivityOwner &) const = default;
};

struct ClaudeAgentActivity final
{
    ClaudeActivityPhase phase = ClaudeActivityPhase::active;
    // Time of the event that set the phase.
    double at = 0.0;

    bool operator==(const ClaudeAgentActivity &) const = default;
};

// The largest usage figures seen for one API request.
struct ClaudeActivityCounters final
{
    int64_t input = 0;
    int64_t output = 0;
    int64_t cacheCreation = 0;
    std::optional<int64_t> cacheRead;

    bool operator==(const ClaudeActivityCounters &) const = default;
};

struct ClaudeActivitySnapshot final
{
    int64_t schemaVersion = 1;
    // 64 lowercase hexadecimal digits; the file name without ".json".
    std::string sessionHash;
    ClaudeActivityOwner owner;
    // Creation, or reset for a new owner.
    double createdAt = 0.0;
    // The latest hook event applied.
    double capturedAt = 0.0;
    // The main conversation's phase.
    ClaudeActivityPhase phase = ClaudeActivityPhase::idle;
    // Creation, or the latest event that set `phase`.
    double heartbeatAt = 0.0;
    // Running or paused sub-agents by the hash of their id.
    std::map<std::string, ClaudeAgentActivity> agents;
    // Input, output and cache-creation tokens accounted since `createdAt`.
    int64_t totalTokens = 0;
    std::optional<double> weightedTokens;
    // Transcript time stamp of the latest usage that raised the totals.
    std::optional<double> tokenAt;
    // "device:inode" of the transcript being followed.
    std::optional<std::string> transcriptIdentity;
    // Complete lines up to here have been consumed.
    uint64_t transcriptOffset = 0;
    // Inside an overlong line: everything up to the next line feed is dropped.
    bool discardingLine = false;
    // Per-request counters by request key, that key order oldest first, and
    // further keys of a request pointing to the key its counters are kept under.
    std::map<std::string, ClaudeActivityCounters> requests;
    std::vector<std::string> requestOrder;
    std::map<std::string, std::string> requestAliases;

    bool operator==(const ClaudeActivitySnapshot &) const = default;

    // Compact JSON with sorted keys, absent optional fields left out; nothing
    // when a number is not finite (JSON cannot hold it).
    std::optional<std::string> encoded() const;
    // Every required key present with its type, unknown keys ignored, null as
    // absent for the optional ones. The limits are `isValid`'s.
    static std::optional<ClaudeActivitySnapshot> decoded(std::string_view json);
    // The limits every snapshot keeps.
    bool isValid() const;
    // Sets every time of an event (creation, capture, heartbeat, tokens,
    // sub-agents) later than `latest` to `replacement`; the owner's start is
    // no such time and stays. For a snapshot written before the clock was
    // set back.
    void limitEventTimes(double latest, double replacement);

    static constexpr size_t maximumFileSize = 131'072;
    static constexpr size_t maximumRequests = 128;
    static constexpr size_t maximumAgents = 64;
    static constexpr int64_t maximumCounter = 1'000'000'000;
    static constexpr int64_t maximumTotal = 1'000'000'000'000;
};
