/*
 * Builds JSON lines in the shape of rollout files, each ending in a line feed, so tests can write
 * whole files or feed single lines to the parser. eventLine wraps a payload with a millisecond UTC
 * timestamp and the event_msg type; started, ended and the token-count helpers build their
 * payloads on it, while compacted writes a line with no timestamp.
 */
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

// Rollout lines as Codex writes them, for the tests and benchmarks of the
// Codex activity probe. Times are seconds since 1970.
namespace CodexRolloutLines {

inline double wallClock()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// "2025-03-07T10:15:30.123Z", milliseconds rounded down.
inline std::string timestamp(double at)
{
    // Splitting off the whole seconds leaves the fraction for the milliseconds, so a time ending
    // in .9999 prints .999 and never rounds up to the next second.
    const double whole = std::floor(at);
    const auto seconds = static_cast<time_t>(whole);
    tm parts {};
    ::gmtime_r(&seconds, &parts);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(std::floor((at - whole) * 1000)));
    return text;
}

inline std::string eventLine(double at, const std::string &payload)
{
    return "{\"timestamp\":\"" + timestamp(at) + "\",\"type\":\"event_msg\",\"payload\":" + payload + "}\n";
}

inline std::string turnMember(const std::optional<std::string> &turn)
{
    // Empty when there is no turn, so the line then has no turn_id member at all.
    return turn ? ",\"turn_id\":\"" + *turn + "\"" : std::string();
}

inline std::string started(double at, const std::optional<std::string> &turn = std::nullopt)
{
    return eventLine(at, "{\"type\":\"task_started\"" + turnMember(turn) + "}");
}

// "task_complete", or "turn_aborted" when `aborted`.
inline std::string ended(double at, const std::optional<std::string> &turn = std::nullopt, bool aborted = false)
{
    return eventLine(
        at, std::string("{\"type\":\"") + (aborted ? "turn_aborted" : "task_complete") + "\"" + turnMember(turn) + "}");
}

// A token count with the three counters as JSON texts, as given.
inline std::string tokenCountText(double at, const std::string &input, const std::string &cached,
                                  const std::string &output)
{
    // The counters go in unquoted, so a test can pass non-integer, quoted or Boolean JSON;
    // last_token_usage always carries the same fixed value.
    return eventLine(at,
                     "{\"type\":\"token_count\",\"info\":{\"total_token_usage\":{\"input_tokens\":" + input
                         + ",\"cached_input_tokens\":" + cached + ",\"output_tokens\":" + output
                         + "},\"last_token_usage\":{\"input_tokens\":1}}}");
}

inline std::string tokenCount(double at, int64_t input, int64_t cached, int64_t output)
{
    return tokenCountText(at, std::to_string(input), std::to_string(cached), std::to_string(output));
}

inline std::string compacted()
{
    return "{\"type\":\"compacted\",\"payload\":{}}\n";
}

} // namespace CodexRolloutLines
