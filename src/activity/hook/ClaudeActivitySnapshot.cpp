/*
 * Turns a session snapshot into JSON text and back, and checks or clamps its values. Encoding goes
 * through JsonText, a writer that decides where commas go from two flags, so callers only emit
 * keys and values in order; encoded() writes the keys in byte order at every level. Decoding reads
 * a simdjson object through member() and the typed read helpers, where a missing required member,
 * a null one or a wrong type fails the whole decode. decoded() checks only shape and types, while
 * isValid() checks ranges, hashes and sizes, so a decoded snapshot can still be invalid.
 * limitEventTimes() pulls event times that lie too far ahead back to a given time.
 */
#include "activity/hook/ClaudeActivitySnapshot.h"

#include "activity/hook/ActivityJson.h"
#include "activity/hook/ClaudeActivityFiles.h"
#include "platform/hook/JsonWriting.h"

#include <charconv>
#include <cmath>

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

// A small JSON text in the order the caller gives its keys (sorted here).
class JsonText final
{
public:
    // The flag set here makes the value that follows skip its separator, so "key":value never gets
    // a comma after the colon.
    void key(std::string_view name)
    {
        separate();
        quoted(name);
        m_text.push_back(':');
        m_afterKey = true;
    }

    void string(std::string_view value)
    {
        separate();
        quoted(value);
    }

    template<typename Integer> void integer(Integer value)
    {
        separate();
        // 32 bytes hold any 64-bit integer in decimal, at most 20 characters with the sign.
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        m_text.append(buffer, result.ptr);
    }

    // The shortest text that reads back as the same double, without an
    // exponent in the range of times and token counts.
    void number(double value)
    {
        separate();
        // NaN and infinity have no JSON form; the flag makes encoded() return nothing, so the
        // text, already missing this value, is never used.
        if (!std::isfinite(value)) {
            m_failed = true;
            return;
        }
        char buffer[JsonWriting::numberCapacity];
        m_text.append(buffer, JsonWriting::formatNumber(buffer, value, 1e16));
    }

    void boolean(bool value)
    {
        separate();
        m_text += value ? "true" : "false";
    }

    void open(char bracket)
    {
        separate();
        m_text.push_back(bracket);
        // The first item inside a new container gets no comma.
        m_first = true;
    }

    // No separator before a closing bracket; clearing m_first makes the next sibling get a comma,
    // so after {"a":1} a following key "b" is written as ,"b".
    void close(char bracket)
    {
        m_text.push_back(bracket);
        m_first = false;
    }

    void reserve(size_t bytes) { m_text.reserve(bytes); }
    bool failed() const { return m_failed; }
    std::string take() { return std::move(m_text); }

private:
    void quoted(std::string_view value) { JsonWriting::appendString(m_text, value, JsonWriting::Escapes::minimal); }

    // Three cases: right after a key nothing is written; as the first item of a container nothing
    // is written; otherwise a comma. Trace for {"at":1,"phase":"idle"}: open sets m_first,
    // key("at") writes no comma, number() clears m_afterKey, key("phase") finds m_first false and
    // writes a comma.
    void separate()
    {
        if (m_afterKey) {
            m_afterKey = false;
            return;
        }
        if (!m_first)
            m_text.push_back(',');
        m_first = false;
    }

    std::string m_text;
    bool m_first = true;
    bool m_afterKey = false;
    bool m_failed = false;
};

// Decoding: a required member must be present and not null; an optional one
// may be absent or null. A wrong type fails either way.
enum class Need {
    required,
    optional,
};

struct Member final
{
    bool present = false;
    element value;
};

// A missing key and an explicit null both count as absent; absent succeeds only for an optional
// member. On success the element is copied into out with present set.
bool member(const object &from, std::string_view name, Need need, Member &out)
{
    element value;
    if (from.at_key(name).get(value) != simdjson::SUCCESS || value.is_null()) {
        out.present = false;
        return need == Need::optional;
    }
    out = Member {true, value};
    return true;
}

// Any JSON number with an integral value that fits.
template<typename Integer> bool integerValue(const element &value, Integer &out)
{
    // simdjson reports negative and small values as INT64, values above the int64 range as UINT64,
    // and anything with a fraction or exponent as DOUBLE; every case is checked against Integer's
    // own bounds.
    switch (value.type()) {
    case element_type::INT64: {
        const int64_t number = value.get_int64().value_unsafe();
        // The positive side is compared as uint64 so the signed value never meets an unsigned max
        // directly; for a 32-bit Integer, 3000000000 exceeds 2147483647 and fails.
        if (number < static_cast<int64_t>(std::numeric_limits<Integer>::min())
            || (number > 0 && static_cast<uint64_t>(number) > std::numeric_limits<Integer>::max()))
            return false;
        out = static_cast<Integer>(number);
        return true;
    }
    case element_type::UINT64: {
        const uint64_t number = value.get_uint64().value_unsafe();
        if (number > std::numeric_limits<Integer>::max())
            return false;
        out = static_cast<Integer>(number);
        return true;
    }
    case element_type::DOUBLE: {
        const double number = value.get_double().value_unsafe();
        // A double such as 1000.0 counts as 1000; 2.5 fails.
        if (!std::isfinite(number) || std::trunc(number) != number)
            return false;
        // The bounds as doubles: the upper one is exclusive because max()+1 is a power of two.
        const double lower = static_cast<double>(std::numeric_limits<Integer>::min());
        // For int64, max()/2 becomes 2^62 as a double, adding 1 leaves it 2^62, and doubling gives
        // exactly 2^63, while max() itself would round up to 2^63 and let an out-of-range value
        // through a >= test. For int32 the result is exactly 2147483648.
        const double upperExclusive = (static_cast<double>(std::numeric_limits<Integer>::max() / 2) + 1.0) * 2.0;
        if (number < lower || number >= upperExclusive)
            return false;
        out = static_cast<Integer>(number);
        return true;
    }
    default:
        return false;
    }
}

// Accepts any numeric type; a very large uint64 loses precision as a double. Booleans and strings
// fail.
bool doubleValue(const element &value, double &out)
{
    switch (value.type()) {
    case element_type::INT64:
        out = static_cast<double>(value.get_int64().value_unsafe());
        return true;
    case element_type::UINT64:
        out = static_cast<double>(value.get_uint64().value_unsafe());
        return true;
    case element_type::DOUBLE:
        out = value.get_double().value_unsafe();
        return true;
    default:
        return false;
    }
}

template<typename Integer> bool readInteger(const object &from, std::string_view name, Integer &out)
{
    Member found;
    return member(from, name, Need::required, found) && integerValue(found.value, out);
}

// Absent or null leaves out untouched, so a fresh snapshot keeps nullopt; a value of the wrong
// type fails.
template<typename Integer> bool readInteger(const object &from, std::string_view name, std::optional<Integer> &out)
{
    Member found;
    if (!member(from, name, Need::optional, found))
        return false;
    if (!found.present)
        return true;
    Integer value {};
    if (!integerValue(found.value, value))
        return false;
    out = value;
    return true;
}

bool readDouble(const object &from, std::string_view name, double &out)
{
    Member found;
    return member(from, name, Need::required, found) && doubleValue(found.value, out);
}

bool readDouble(const object &from, std::string_view name, std::optional<double> &out)
{
    Member found;
    if (!member(from, name, Need::optional, found))
        return false;
    if (!found.present)
        return true;
    double value = 0;
    if (!doubleValue(found.value, value))
        return false;
    out = value;
    return true;
}

// The view points into the parsed document, so the text is copied into out.
bool readString(const element &value, std::string &out)
{
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS)
        return false;
    out.assign(text);
    return true;
}

bool readString(const object &from, std::string_view name, std::string &out)
{
    Member found;
    return member(from, name, Need::required, found) && readString(found.value, out);
}

bool readString(const object &from, std::string_view name, std::optional<std::string> &out)
{
    Member found;
    if (!member(from, name, Need::optional, found))
        return false;
    if (!found.present)
        return true;
    std::string value;
    if (!readString(found.value, value))
        return false;
    out = std::move(value);
    return true;
}

bool readBool(const object &from, std::string_view name, bool &out)
{
    Member found;
    return member(from, name, Need::required, found) && found.value.get_bool().get(out) == simdjson::SUCCESS;
}

bool readObject(const object &from, std::string_view name, object &out)
{
    Member found;
    return member(from, name, Need::required, found) && found.value.get_object().get(out) == simdjson::SUCCESS;
}

// An unknown spelling fails the decode instead of falling back to a default phase.
bool readPhase(const object &from, std::string_view name, ClaudeActivityPhase &out)
{
    std::string raw;
    if (!readString(from, name, raw))
        return false;
    const auto phase = claudeActivityPhaseFromRawValue(raw);
    if (!phase)
        return false;
    out = *phase;
    return true;
}

// The owner must be an object with a numeric pid that fits its type and a numeric startedAt;
// neither may be null.
bool decodeOwner(const object &from, ClaudeActivityOwner &owner)
{
    object fields;
    return readObject(from, "owner", fields) && readInteger(fields, "pid", owner.pid)
        && readDouble(fields, "startedAt", owner.startedAt);
}

// Every member must be an object with a known phase and a numeric time; one bad entry fails the
// whole snapshot. If a key repeats, the later entry wins in the map.
bool decodeAgents(const object &from, std::map<std::string, ClaudeAgentActivity> &agents)
{
    object entries;
    if (!readObject(from, "agents", entries))
        return false;
    for (const auto field : entries) {
        object fields;
        ClaudeAgentActivity agent;
        if (field.value.get_object().get(fields) != simdjson::SUCCESS || !readPhase(fields, "phase", agent.phase)
            || !readDouble(fields, "at", agent.at))
            return false;
        agents[std::string(field.key)] = agent;
    }
    return true;
}

bool decodeRequests(const object &from, std::map<std::string, ClaudeActivityCounters> &requests)
{
    object entries;
    if (!readObject(from, "requests", entries))
        return false;
    for (const auto field : entries) {
        object fields;
        ClaudeActivityCounters counters;
        // cacheRead goes through the optional overload, so it may be missing or null; the other
        // three counters are required.
        if (field.value.get_object().get(fields) != simdjson::SUCCESS || !readInteger(fields, "input", counters.input)
            || !readInteger(fields, "output", counters.output)
            || !readInteger(fields, "cacheCreation", counters.cacheCreation)
            || !readInteger(fields, "cacheRead", counters.cacheRead))
            return false;
        requests[std::string(field.key)] = counters;
    }
    return true;
}

bool decodeOrder(const object &from, std::vector<std::string> &order)
{
    Member found;
    simdjson::dom::array entries;
    // get() returns an error code, so a true result here means the member is not an array.
    if (!member(from, "requestOrder", Need::required, found) || found.value.get_array().get(entries))
        return false;
    // Entries keep their written order and duplicates are kept; each must be a string.
    for (const element entry : entries) {
        std::string key;
        if (!readString(entry, key))
            return false;
        order.push_back(std::move(key));
    }
    return true;
}

bool decodeAliases(const object &from, std::map<std::string, std::string> &aliases)
{
    object entries;
    if (!readObject(from, "requestAliases", entries))
        return false;
    for (const auto field : entries) {
        std::string target;
        if (!readString(field.value, target))
            return false;
        aliases[std::string(field.key)] = std::move(target);
    }
    return true;
}

// Bounds for one request counter, used only by isValid().
bool withinCounterRange(int64_t value)
{
    return value >= 0 && value <= ClaudeActivitySnapshot::maximumCounter;
}

bool finite(const std::optional<double> &value)
{
    return !value || std::isfinite(*value);
}

} // namespace

// A value outside the three enumerators also leaves the switch and reads as "idle".
std::string_view claudeActivityPhaseRawValue(ClaudeActivityPhase phase)
{
    switch (phase) {
    case ClaudeActivityPhase::active:
        return "active";
    case ClaudeActivityPhase::paused:
        return "paused";
    case ClaudeActivityPhase::idle:
        break;
    }
    return "idle";
}

// Parsing runs each phase through claudeActivityPhaseRawValue, so the spellings live in one place
// and a round trip always gives back the same phase.
std::optional<ClaudeActivityPhase> claudeActivityPhaseFromRawValue(std::string_view rawValue)
{
    for (const auto phase : {ClaudeActivityPhase::active, ClaudeActivityPhase::paused, ClaudeActivityPhase::idle}) {
        if (claudeActivityPhaseRawValue(phase) == rawValue)
            return phase;
    }
    return std::nullopt;
}

std::optional<std::string> ClaudeActivitySnapshot::encoded() const
{
    JsonText json;
    // Only an estimate from the map sizes, to avoid repeated growth; the text may still grow past
    // it.
    json.reserve(512 + 160 * (agents.size() + requests.size() + requestAliases.size()) + 70 * requestOrder.size());
    json.open('{');
    // Top-level keys are written in byte order by hand, and the maps iterate their keys sorted, so
    // equal snapshots give equal text.
    json.key("agents");
    json.open('{');
    for (const auto &[key, agent] : agents) {
        json.key(key);
        json.open('{');
        json.key("at");
        json.number(agent.at);
        json.key("phase");
        json.string(claudeActivityPhaseRawValue(agent.phase));
        json.close('}');
    }
    json.close('}');
    json.key("capturedAt");
    json.number(capturedAt);
    json.key("createdAt");
    json.number(createdAt);
    json.key("discardingLine");
    json.boolean(discardingLine);
    json.key("heartbeatAt");
    json.number(heartbeatAt);
    json.key("owner");
    json.open('{');
    json.key("pid");
    json.integer(owner.pid);
    json.key("startedAt");
    json.number(owner.startedAt);
    json.close('}');
    json.key("phase");
    json.string(claudeActivityPhaseRawValue(phase));
    json.key("requestAliases");
    json.open('{');
    for (const auto &[key, target] : requestAliases) {
        json.key(key);
        json.string(target);
    }
    json.close('}');
    json.key("requestOrder");
    json.open('[');
    for (const std::string &key : requestOrder)
        json.string(key);
    json.close(']');
    json.key("requests");
    json.open('{');
    for (const auto &[key, counters] : requests) {
        json.key(key);
        json.open('{');
        json.key("cacheCreation");
        json.integer(counters.cacheCreation);
        // An absent cacheRead is left out, and the optional decoder reads it back as nothing.
        if (counters.cacheRead) {
            json.key("cacheRead");
            json.integer(*counters.cacheRead);
        }
        json.key("input");
        json.integer(counters.input);
        json.key("output");
        json.integer(counters.output);
        json.close('}');
    }
    json.close('}');
    json.key("schemaVersion");
    json.integer(schemaVersion);
    json.key("sessionHash");
    json.string(sessionHash);
    if (tokenAt) {
        json.key("tokenAt");
        json.number(*tokenAt);
    }
    json.key("totalTokens");
    json.integer(totalTokens);
    if (transcriptIdentity) {
        json.key("transcriptIdentity");
        json.string(*transcriptIdentity);
    }
    json.key("transcriptOffset");
    json.integer(transcriptOffset);
    if (weightedTokens) {
        json.key("weightedTokens");
        json.number(*weightedTokens);
    }
    json.close('}');
    // Only a non-finite double sets this; every other value always has a text form.
    if (json.failed())
        return std::nullopt;
    return json.take();
}

// Any member the chain does not name is ignored. weightedTokens, tokenAt, transcriptIdentity and
// cacheRead are the only members that may be missing or null. The && chain stops at the first
// failure, and then nothing is returned, not a partial snapshot.
std::optional<ClaudeActivitySnapshot> ClaudeActivitySnapshot::decoded(std::string_view json)
{
    object fields;
    if (ActivityJson::parseObject(json).get(fields) != simdjson::SUCCESS)
        return std::nullopt;
    ClaudeActivitySnapshot snapshot;
    const bool complete = readInteger(fields, "schemaVersion", snapshot.schemaVersion)
        && readString(fields, "sessionHash", snapshot.sessionHash) && decodeOwner(fields, snapshot.owner)
        && readDouble(fields, "createdAt", snapshot.createdAt) && readDouble(fields, "capturedAt", snapshot.capturedAt)
        && readPhase(fields, "phase", snapshot.phase) && readDouble(fields, "heartbeatAt", snapshot.heartbeatAt)
        && decodeAgents(fields, snapshot.agents) && readInteger(fields, "totalTokens", snapshot.totalTokens)
        && readDouble(fields, "weightedTokens", snapshot.weightedTokens)
        && readDouble(fields, "tokenAt", snapshot.tokenAt)
        && readString(fields, "transcriptIdentity", snapshot.transcriptIdentity)
        && readInteger(fields, "transcriptOffset", snapshot.transcriptOffset)
        && readBool(fields, "discardingLine", snapshot.discardingLine) && decodeRequests(fields, snapshot.requests)
        && decodeOrder(fields, snapshot.requestOrder) && decodeAliases(fields, snapshot.requestAliases);
    if (!complete)
        return std::nullopt;
    return snapshot;
}

bool ClaudeActivitySnapshot::isValid() const
{
    using ClaudeActivityFiles::validHash;
    // Only schema version 1 is accepted, and the session hash must pass the same check as every
    // map key.
    if (schemaVersion != 1 || !validHash(sessionHash))
        return false;
    // The owner needs a positive pid and a positive finite start time; a NaN start time fails the
    // > 0 test as well.
    if (owner.pid <= 0 || !std::isfinite(owner.startedAt) || !(owner.startedAt > 0))
        return false;
    if (!std::isfinite(createdAt) || !std::isfinite(capturedAt) || !std::isfinite(heartbeatAt))
        return false;
    // maximumTotal also caps weightedTokens below, which must further be finite and not negative.
    if (totalTokens < 0 || totalTokens > maximumTotal)
        return false;
    if (weightedTokens && !(std::isfinite(*weightedTokens) && *weightedTokens >= 0 && *weightedTokens <= maximumTotal))
        return false;
    // Sizes are capped before any entry is checked, so an oversized snapshot is rejected without
    // walking its maps.
    if (requests.size() > maximumRequests || requestOrder.size() > maximumRequests
        || requestAliases.size() > maximumRequests || agents.size() > maximumAgents)
        return false;
    // Every request key must be a valid hash and each counter within 0 to maximumCounter;
    // cacheRead is checked only when present.
    for (const auto &[key, counters] : requests) {
        if (!validHash(key) || !withinCounterRange(counters.input) || !withinCounterRange(counters.output)
            || !withinCounterRange(counters.cacheCreation)
            || (counters.cacheRead && !withinCounterRange(*counters.cacheRead)))
            return false;
    }
    for (const auto &[key, agent] : agents) {
        if (!validHash(key) || !std::isfinite(agent.at))
            return false;
    }
    for (const std::string &key : requestOrder) {
        if (!validHash(key))
            return false;
    }
    for (const auto &[key, target] : requestAliases) {
        if (!validHash(key) || !validHash(target))
            return false;
    }
    // tokenAt is the last check: when absent it passes, otherwise it must be finite.
    return finite(tokenAt);
}

// Each time later than latest is set to replacement; owner.startedAt is left as it is. The probe
// calls this with latest as now plus its future tolerance and replacement as now.
void ClaudeActivitySnapshot::limitEventTimes(double latest, double replacement)
{
    const auto limit = [latest, replacement](double &time) {
        if (time > latest)
            time = replacement;
    };
    limit(createdAt);
    limit(capturedAt);
    limit(heartbeatAt);
    if (tokenAt)
        limit(*tokenAt);
    for (auto &agent : agents)
        limit(agent.second.at);
}
