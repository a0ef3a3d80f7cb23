#pragma once

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// One log event of Claude Code's telemetry export.
struct ClaudeTelemetryEvent final
{
    // Without the "claude_code." prefix; 1 to 64 bytes of UTF-8.
    std::string name;
    // ClaudeActivityFiles::hash of the event's "session.id", as the hook files name sessions.
    std::string sessionID;
    // Seconds since 1970, never later than the time of receipt plus 2 s.
    double at = 0.0;
    // input + output + cache creation; 0 for events other than "api_request".
    int64_t tokens = 0;
    // output + 0.2 input + 0.25 cache creation + 0.02 cache read; 0 for other events.
    double weightedTokens = 0.0;

    bool operator==(const ClaudeTelemetryEvent &) const = default;
};

// Reads the OTLP/JSON log exports that Claude Code posts. Whatever cannot be
// read only yields fewer events: nothing here fails, throws or logs.
namespace ClaudeTelemetryParser {

inline constexpr size_t maximumEvents = 4096;
inline constexpr size_t maximumNameBytes = 64;
inline constexpr size_t maximumSessionBytes = 256;
inline constexpr size_t maximumKeyBytes = 128;
inline constexpr size_t maximumTimestampBytes = 64;
// Event times may run this far ahead of the time of receipt.
inline constexpr double futureAllowance = 2.0;

// A JSON value as these rules see it: a text, a number (not a Boolean), or
// anything else. Texts point into the document, valid until the next parse
// on the same thread.
using Value = std::variant<std::monostate, std::string_view, double>;
// Attribute key to value; a later item with the same key replaces an earlier one.
using Attributes = std::map<std::string_view, Value, std::less<>>;

// The events of one body in document order, at most `maximumEvents`; `now`
// is the time of receipt in seconds since 1970.
std::vector<ClaudeTelemetryEvent> events(std::string_view body, double now);

Value value(simdjson::simdjson_result<simdjson::dom::element> element);
// An OTLP attribute list: items with a "key" and a "value" holding
// "stringValue", "intValue" (OTLP writes 64-bit integers as text) or "doubleValue".
Attributes attributes(simdjson::simdjson_result<simdjson::dom::element> list);
// A whole token count from 0 to 1,000,000,000, given as a number or as text.
std::optional<int64_t> count(const Value &value);
// An internet date-time text, with or without fractional seconds.
std::optional<double> isoDate(const Value &value);
// Nanoseconds since 1970 as a number or text; 0 means unset.
std::optional<double> unixNanos(const Value &value);

} // namespace ClaudeTelemetryParser
