/*
 * Turns one OTLP/JSON log export into telemetry events by walking resourceLogs, scopeLogs and
 * logRecords, looking up each record's attributes before its resource's. Each record yields at
 * most one event: a name, the hash of its session id, a time and, for api_request, token counts.
 * Attribute texts are views into the simdjson document, so names are copied and session ids hashed
 * into each event.
 */
#include "activity/hook/ClaudeTelemetryParser.h"

#include "activity/hook/ActivityJson.h"
#include "activity/hook/ClaudeActivityFiles.h"
#include "platform/hook/Rfc3339Seconds.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;
using Value = ClaudeTelemetryParser::Value;

constexpr std::string_view eventPrefix = "claude_code.";
constexpr double maximumCount = 1e9;

// Taken only when every element is an object.
bool objectList(simdjson::simdjson_result<element> from, array &list)
{
    // One element that is not an object rejects the whole list, so the caller skips every item of
    // it.
    if (from.get_array().get(list) != simdjson::SUCCESS)
        return false;
    for (const element item : list)
        if (!item.is_object())
            return false;
    return true;
}

// Decimal floating-point text with an optional sign; no white space around it.
std::optional<double> parseDouble(std::string_view text)
{
    // from_chars takes no leading plus, so one is removed here; a second sign after it, as in
    // "+-3", is refused rather than read as -3.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('+') || text.starts_with('-'))
            return std::nullopt;
    }
    double result = 0.0;
    // from_chars skips no white space and must use the whole text: " 4" and "4x" both fail.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return result;
}

std::optional<double> number(const Value &value)
{
    if (const auto *text = std::get_if<std::string_view>(&value))
        return parseDouble(*text);
    if (const auto *n = std::get_if<double>(&value))
        return *n;
    return std::nullopt;
}

std::optional<std::string_view> text(const Value &value)
{
    if (const auto *t = std::get_if<std::string_view>(&value))
        return *t;
    return std::nullopt;
}

// Most batches name one session throughout: its hash is taken once.
class SessionHashes final
{
public:
    // Only the last session is remembered: sessions A, A, B, A are hashed three times.
    const std::string &of(std::string_view session)
    {
        if (!m_valid || session != m_session) {
            m_session.assign(session);
            m_hash = ClaudeActivityFiles::hash(session);
            m_valid = true;
        }
        return m_hash;
    }

private:
    bool m_valid = false;
    std::string m_session;
    std::string m_hash;
};

} // namespace

Value ClaudeTelemetryParser::value(simdjson::simdjson_result<element> from)
{
    element item;
    if (from.get(item) != simdjson::SUCCESS)
        return std::monostate {};
    switch (item.type()) {
    case simdjson::dom::element_type::STRING:
        return item.get_string().value_unsafe();
    case simdjson::dom::element_type::INT64:
        // Integers of either sign become doubles, the form `count` and `unixNanos` take.
        return static_cast<double>(item.get_int64().value_unsafe());
    case simdjson::dom::element_type::UINT64:
        return static_cast<double>(item.get_uint64().value_unsafe());
    case simdjson::dom::element_type::DOUBLE:
        return item.get_double().value_unsafe();
    default:
        return std::monostate {};
    }
}

ClaudeTelemetryParser::Attributes ClaudeTelemetryParser::attributes(simdjson::simdjson_result<element> list)
{
    Attributes result;
    array items;
    if (!objectList(list, items))
        return result;
    for (const element item : items) {
        std::string_view key;
        object holder;
        // Items without a text key, with a key over `maximumKeyBytes`, or without an object value
        // are skipped.
        if (item["key"].get_string().get(key) != simdjson::SUCCESS || key.size() > maximumKeyBytes
            || item["value"].get_object().get(holder) != simdjson::SUCCESS)
            continue;
        // Whatever stands under "intValue" or "doubleValue" replaces an earlier
        // item, even a value that no reader takes.
        std::string_view stringValue;
        if (holder["stringValue"].get_string().get(stringValue) == simdjson::SUCCESS)
            result[key] = stringValue;
        else if (const auto integer = holder["intValue"]; integer.error() == simdjson::SUCCESS)
            result[key] = value(integer);
        else if (const auto real = holder["doubleValue"]; real.error() == simdjson::SUCCESS)
            result[key] = value(real);
    }
    return result;
}

std::optional<int64_t> ClaudeTelemetryParser::count(const Value &value)
{
    const std::optional<double> n = number(value);
    // Refuses fractions, negatives and anything above 1e9, infinities and NaN included; the text
    // "1e3" counts as 1000.
    if (!n || !std::isfinite(*n) || *n < 0 || *n > maximumCount || std::floor(*n) != *n)
        return std::nullopt;
    return static_cast<int64_t>(*n);
}

std::optional<double> ClaudeTelemetryParser::isoDate(const Value &value)
{
    const std::optional<std::string_view> date = text(value);
    if (!date || date->size() > maximumTimestampBytes)
        return std::nullopt;
    return Rfc3339::parseSeconds(*date);
}

std::optional<double> ClaudeTelemetryParser::unixNanos(const Value &value)
{
    const std::optional<double> nanos = number(value);
    // Zero, the unset value, and negatives give nothing; 1.5e18 nanoseconds give 1.5e9 seconds.
    if (!nanos || !std::isfinite(*nanos) || *nanos <= 0)
        return std::nullopt;
    return *nanos / 1e9;
}

std::vector<ClaudeTelemetryEvent> ClaudeTelemetryParser::events(std::string_view body, double now)
{
    std::vector<ClaudeTelemetryEvent> result;
    object top;
    array resources;
    // An unparsable body, or one without a list of objects under resourceLogs, yields no events.
    if (ActivityJson::parseObject(body).get(top) != simdjson::SUCCESS || !objectList(top["resourceLogs"], resources))
        return result;
    SessionHashes hashes;
    for (const element resource : resources) {
        // Resource attributes are read once and shared by every record below that resource.
        const Attributes shared = attributes(resource["resource"]["attributes"]);
        array scopes;
        if (!objectList(resource["scopeLogs"], scopes))
            continue;
        for (const element scope : scopes) {
            array records;
            if (!objectList(scope["logRecords"], records))
                continue;
            for (const element record : records) {
                const Attributes own = attributes(record["attributes"]);
                // A record's attribute stands over the resource's attribute of the same key.
                const auto attribute = [&](std::string_view key) -> Value {
                    if (const auto it = own.find(key); it != own.end())
                        return it->second;
                    if (const auto it = shared.find(key); it != shared.end())
                        return it->second;
                    return std::monostate {};
                };

                std::string_view name;
                // The event.name attribute, when it is a text, wins over the record body's
                // stringValue; an empty name from either is skipped below.
                if (const auto eventName = text(attribute("event.name")))
                    name = *eventName;
                else if (record["body"]["stringValue"].get_string().get(name) != simdjson::SUCCESS)
                    name = {};
                // Only one prefix is removed: "claude_code.api_request" becomes "api_request".
                if (name.starts_with(eventPrefix))
                    name.remove_prefix(eventPrefix.size());
                if (name.empty() || name.size() > maximumNameBytes)
                    continue;

                const std::optional<std::string_view> session = text(attribute("session.id"));
                // A session id must be a text of 1 to 256 bytes; a numeric id drops the record.
                if (!session || session->empty() || session->size() > maximumSessionBytes)
                    continue;

                // event.timestamp is preferred, then the record's own timeUnixNano, else the time
                // of receipt.
                std::optional<double> at = isoDate(attribute("event.timestamp"));
                if (!at)
                    at = unixNanos(value(record["timeUnixNano"]));
                // With now at 1000, an event stamped 1010 is kept at 1002.
                const double time = std::min(at.value_or(now), now + futureAllowance);

                ClaudeTelemetryEvent event {std::string(name), hashes.of(*session), time, 0, 0.0};
                // Missing or invalid counts are 0; with input 1000, output 200, cache creation 400
                // and cache read 5000, tokens are 1600 and the weight is 200 + 200 + 100 + 100 =
                // 600.
                if (name == "api_request") {
                    const int64_t input = count(attribute("input_tokens")).value_or(0);
                    const int64_t output = count(attribute("output_tokens")).value_or(0);
                    const int64_t creation = count(attribute("cache_creation_tokens")).value_or(0);
                    const int64_t read = count(attribute("cache_read_tokens")).value_or(0);
                    event.tokens = input + output + creation;
                    event.weightedTokens = ((static_cast<double>(output) + 0.2 * static_cast<double>(input))
                                            + 0.25 * static_cast<double>(creation))
                        + 0.02 * static_cast<double>(read);
                }
                result.push_back(std::move(event));
                // Records past the limit are dropped without being read.
                if (result.size() >= maximumEvents)
                    return result;
            }
        }
    }
    return result;
}
