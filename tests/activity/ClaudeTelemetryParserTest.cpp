/*
 * Builds OTLP JSON log batches by string concatenation and checks what
 * ClaudeTelemetryParser::events extracts from them, then tests the parts that hold events over
 * time: ClaudeTelemetrySnapshot::merged, ClaudeTelemetryMemory and ClaudeTelemetryPort. Expected
 * events come from event(), which hashes the session name as the parser's output does, so tests
 * compare hashed IDs. Every time is given relative to the pinned now, so the windows checked here
 * (120 s for held deltas, 20 s for recent and 600 s for known sessions) are exact at their edges.
 */
#include "activity/hook/ClaudeTelemetryParser.h"
#include "activity/hook/ClaudeActivityFiles.h"
#include "activity/hook/ClaudeTelemetryMemory.h"
#include "activity/hook/ClaudeTelemetryPort.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The clock is pinned: every reading gets this time as its `now`, so the
// fixed timestamps below (1,800,000,000 s is 2027-01-15T08:00:00Z) hold on any day.
constexpr double now = 1'800'000'000.0;

// The value is pasted in without escaping, so test strings must not contain quotes or backslashes.
std::string text(const std::string &value)
{
    return R"({"stringValue":")" + value + R"("})";
}

std::string attribute(const std::string &key, const std::string &value)
{
    return R"({"key":")" + key + R"(","value":)" + value + "}";
}

std::string joined(const std::vector<std::string> &items)
{
    std::string result;
    for (const std::string &item : items)
        result += (result.empty() ? "" : ",") + item;
    return result;
}

// extra is pasted after the attribute list and must start with a comma, e.g. a body or
// timeUnixNano field.
std::string record(const std::vector<std::string> &attributes, const std::string &extra = {})
{
    return R"({"attributes":[)" + joined(attributes) + "]" + extra + "}";
}

// One resourceLogs entry with a single scope; resource attributes apply to every record under it.
std::string resource(const std::vector<std::string> &records, const std::vector<std::string> &resourceAttributes = {})
{
    return R"({"resource":{"attributes":[)" + joined(resourceAttributes) + R"(]},"scopeLogs":[{)"
        + R"("scope":{"name":"com.example.events"},"logRecords":[)" + joined(records) + "]}]}";
}

std::string batch(const std::vector<std::string> &records, const std::vector<std::string> &resourceAttributes = {})
{
    return R"({"resourceLogs":[)" + resource(records, resourceAttributes) + "]}";
}

// An "api_request" with the four counts given as OTLP writes them.
std::vector<std::string> apiRequest(const std::string &session, const std::string &input,
                                    const std::string &output = R"({"intValue":"200"})",
                                    const std::string &creation = R"({"intValue":"400"})",
                                    const std::string &read = R"({"intValue":"10000"})")
{
    // Counts go in as input, output, cache creation and cache read, with defaults of 200, 400 and
    // 10000 for the last three.
    return {attribute("event.name", text("claude_code.api_request")),
            attribute("session.id", text(session)),
            attribute("input_tokens", input),
            attribute("output_tokens", output),
            attribute("cache_creation_tokens", creation),
            attribute("cache_read_tokens", read)};
}

// Expected event; tokens and weighted stay 0 for anything but an api_request.
ClaudeTelemetryEvent event(const std::string &name, const std::string &session, double at, int64_t tokens = 0,
                           double weighted = 0.0)
{
    return ClaudeTelemetryEvent {name, ClaudeActivityFiles::hash(session), at, tokens, weighted};
}

std::vector<std::string> named(const std::string &name, const std::string &session = "s1")
{
    return {attribute("event.name", text(name)), attribute("session.id", text(session))};
}

// Copy with one more attribute appended, used for a timestamp or a duplicate key.
std::vector<std::string> plus(std::vector<std::string> items, const std::string &more)
{
    items.push_back(more);
    return items;
}

} // namespace

TEST(ClaudeTelemetryParserTest, ReadsEventsFromEachForm)
{
    // Exactly the longest session the parser accepts; one more byte is refused.
    const std::string longSession(256, 's');
    const std::string name64(64, 'n');
    // In the base api_request tokens is 1000 + 200 + 400 = 1600, so cache reads do not add to it.
    // A count may be intValue as text or number, a whole doubleValue or a plain stringValue; a
    // negative number, a fraction, a boolean, an exponent form or leading white space counts 0.
    // Dropping the input of 1000 turns 1600 and 700 into 600 and 500, so input alone adds 1000
    // tokens and 200 weighted.
    struct Case
    {
        // The name comes from event.name, or else from a body text; a claude_code. prefix is
        // stripped and the rest may be up to 64 bytes, while a name without it is kept as is. A
        // record with no name, or with a missing, empty, over-256-byte or non-text session.id,
        // gives no event.
        const char *name;
        // An event.timestamp with a Z zone is used first, e.g. 07:59:59.250 lies 0.75 s before the
        // pinned 08:00:00. Without a zone, or over 64 bytes, it falls back to timeUnixNano as text
        // or number, and 0 there means now. A time 10 s ahead is held at now + 2, while 1 s ahead
        // stays.
        std::string body;
        // Resource attributes fill in keys a record lacks, and the record's own win. Within one
        // list a later duplicate key replaces the earlier one even when its value is unusable, and
        // keys over 128 bytes are ignored. A non-object in resourceLogs yields no events at all,
        // while one in logRecords drops only that scope.
        std::vector<ClaudeTelemetryEvent> events;
    } cases[] = {
        {"not JSON", "{\"resourceLogs\":", {}},
        {"an array", "[]", {}},
        {"no resourceLogs", "{}", {}},
        {"an api_request",
         batch({record(apiRequest("s1", R"({"intValue":"1000"})"))}),
         {event("api_request", "s1", now, 1600, 700.0)}},
        {"counts as numbers and texts",
         batch({record(apiRequest("s1", R"({"intValue":1000})", R"({"doubleValue":200})", text("400"),
                                  R"({"doubleValue":10000.0})"))}),
         {event("api_request", "s1", now, 1600, 700.0)}},
        {"unusable counts count 0",
         batch({record(
             apiRequest("s1", text("-5"), R"({"doubleValue":1.5})", R"({"intValue":true})", R"({"intValue":"2e9"})"))}),
         {event("api_request", "s1", now, 0, 0.0)}},
        {"a count with white space counts 0",
         batch({record(apiRequest("s1", text(" 1000")))}),
         {event("api_request", "s1", now, 600, 500.0)}},
        {"other names keep their name and count nothing",
         batch({record(named("claude_code.user_prompt")), record(named("tool_result"))}),
         {event("user_prompt", "s1", now), event("tool_result", "s1", now)}},
        {"the body names an event without event.name",
         batch({record({attribute("session.id", text("s1"))}, R"(,"body":{"stringValue":"claude_code.x"})")}),
         {event("x", "s1", now)}},
        {"no name at all", batch({record({attribute("session.id", text("s1"))})}), {}},
        {"name of 64 bytes after the prefix",
         batch({record(named("claude_code." + name64))}),
         {event(name64, "s1", now)}},
        {"name of 65 bytes", batch({record(named(name64 + "n"))}), {}},
        {"no session", batch({record({attribute("event.name", text("x"))})}), {}},
        {"empty session", batch({record(named("x", ""))}), {}},
        {"session of 256 bytes", batch({record(named("x", longSession))}), {event("x", longSession, now)}},
        {"session of 257 bytes", batch({record(named("x", longSession + "s"))}), {}},
        {"session as a number",
         batch({record({attribute("event.name", text("x")), attribute("session.id", "1")})}),
         {}},
        {"timestamp with fractions",
         batch({record(plus(named("x"), attribute("event.timestamp", text("2027-01-15T07:59:59.250Z"))))}),
         {event("x", "s1", now - 0.75)}},
        {"timestamp without fractions",
         batch({record(plus(named("x"), attribute("event.timestamp", text("2027-01-15T07:59:00Z"))))}),
         {event("x", "s1", now - 60)}},
        {"timestamp without a zone falls back to timeUnixNano",
         batch({record(plus(named("x"), attribute("event.timestamp", text("2027-01-15T08:00:00"))),
                       R"(,"timeUnixNano":"1799990000000000000")")}),
         {event("x", "s1", 1799990000.0)}},
        {"timestamp over 64 bytes falls back",
         batch({record(
             plus(named("x"),
                  attribute("event.timestamp", text("2027-01-15T08:00:00.000000000" + std::string(40, '0') + "Z"))),
             R"(,"timeUnixNano":1799990000000000000)")}),
         {event("x", "s1", 1799990000.0)}},
        {"timeUnixNano of 0 means now", batch({record(named("x"), R"(,"timeUnixNano":"0")")}), {event("x", "s1", now)}},
        {"10 s ahead is held at 2 s",
         batch({record(plus(named("x"), attribute("event.timestamp", text("2027-01-15T08:00:10Z"))))}),
         {event("x", "s1", now + 2)}},
        {"1 s ahead stays",
         batch({record(plus(named("x"), attribute("event.timestamp", text("2027-01-15T08:00:01Z"))))}),
         {event("x", "s1", now + 1)}},
        {"resource attributes shared, the record's own win",
         batch({record({attribute("event.name", text("x"))}),
                record({attribute("event.name", text("y")), attribute("session.id", text("mine"))})},
               {attribute("session.id", text("shared"))}),
         {event("x", "shared", now), event("y", "mine", now)}},
        {"a later attribute of the same key replaces an earlier one, even unusable",
         batch({record(plus(named("x"), attribute("session.id", R"({"intValue":true})")))}),
         {}},
        {"an attribute key over 128 bytes is skipped",
         batch({record(plus(named("x"), attribute(std::string(129, 'k'), text("v"))))}),
         {event("x", "s1", now)}},
        {"a resource list with a text stops everything",
         R"({"resourceLogs":[)" + resource({record(named("x"))}) + R"(,"text"]})",
         {}},
        {"a record list with a text drops that scope only",
         R"({"resourceLogs":[{"scopeLogs":[{"logRecords":[)" + record(named("x")) + R"(,"text"]},{"logRecords":[)"
             + record(named("y")) + "]}]}]}",
         {event("y", "s1", now)}},
    };
    // Each case parses with the pinned now, so events without a usable time get exactly now.
    for (const Case &c : cases)
        EXPECT_EQ(ClaudeTelemetryParser::events(c.body, now), c.events) << c.name;
}

TEST(ClaudeTelemetryParserTest, StopsAt4096Events)
{
    std::vector<std::string> records;
    // Names e0 to e4999 in order, so the ends of the result show which events were kept.
    for (int i = 0; i < 5000; ++i)
        records.push_back(record(named("e" + std::to_string(i))));
    const std::vector<ClaudeTelemetryEvent> events = ClaudeTelemetryParser::events(batch(records), now);
    // Parsing stops after the first 4096 events, e0 through e4095.
    ASSERT_EQ(events.size(), 4096u);
    EXPECT_EQ(events.front().name, "e0");
    EXPECT_EQ(events.back().name, "e4095");
}

TEST(ClaudeTelemetrySnapshotTest, ReplacesTheDeltasOfKnownSessions)
{
    const ActivityTokenDelta a {"A", now, 10, std::nullopt}, b {"B", now, 20, std::nullopt};
    const ActivityTokenDelta fromTelemetry {"A", now, 30, 12.5};
    ProviderActivityReading reading;
    reading.runningSessionIDs = {"B"};
    // A appears twice, so the merge must drop every delta of a known session, not just one.
    reading.tokenDeltas = {a, b, a};
    reading.statusNote = "note";

    ClaudeTelemetrySnapshot unknown;
    unknown.recentSessionIDs = {"C"};
    // With false and no known sessions, the reading's deltas and note pass through and the recent
    // session C joins the running ones.
    const ProviderActivityReading kept = unknown.merged(reading, false);
    EXPECT_EQ(kept.tokenDeltas, reading.tokenDeltas);
    EXPECT_EQ(kept.runningSessionIDs, (std::set<std::string> {"B", "C"}));
    EXPECT_EQ(kept.statusNote, reading.statusNote);

    ClaudeTelemetrySnapshot knowsA;
    knowsA.knownSessionIDs = {"A", "C"};
    knowsA.recentSessionIDs = {"C"};
    knowsA.tokenDeltas = {fromTelemetry};
    const ProviderActivityReading merged = knowsA.merged(reading, true);
    // Deltas of sessions the snapshot knows (both of A's) are dropped, B's stays first and the
    // snapshot's own deltas follow; C is known but has no reading deltas to drop.
    EXPECT_EQ(merged.tokenDeltas, (std::vector<ActivityTokenDelta> {b, fromTelemetry}));
    // With hooks in use, telemetry adds no running sessions.
    EXPECT_EQ(merged.runningSessionIDs, reading.runningSessionIDs);
}

TEST(ClaudeTelemetryMemoryTest, KeepsRecentDeltasAndSessions)
{
    ClaudeTelemetryMemory memory;
    // Events at 121, 61, 0 and 20 s before now; the user_prompt carries no tokens.
    memory.add({event("api_request", "old", now - 121, 5, 5.0), event("api_request", "minute", now - 61, 7, 7.0),
                event("api_request", "fresh", now, 9, 9.0), event("user_prompt", "quiet", now - 20)},
               now);
    // The delta older than 120 s is gone at once; its session is still known.
    ASSERT_EQ(memory.deltas().size(), 2u);
    const ClaudeTelemetrySnapshot snapshot = memory.snapshot(now);
    // The 61 s old delta is still held in memory but left out of the snapshot, which keeps only
    // the delta at now.
    EXPECT_EQ(snapshot.tokenDeltas,
              (std::vector<ActivityTokenDelta> {{ClaudeActivityFiles::hash("fresh"), now, 9, 9.0}}));
    // Every session counts as known, old included, whether or not its delta survived.
    EXPECT_EQ(snapshot.knownSessionIDs.size(), 4u);
    // Exactly 20 s ago is known but no longer recent.
    EXPECT_EQ(snapshot.recentSessionIDs, (std::set<std::string> {ClaudeActivityFiles::hash("fresh")}));
    // lastEventAt is the latest event time seen, the fresh one at now.
    EXPECT_EQ(snapshot.lastEventAt, now);

    // Exactly 600 s after its event a session is forgotten.
    const ClaudeTelemetrySnapshot later = memory.snapshot(now + 600);
    EXPECT_TRUE(later.knownSessionIDs.empty());
    EXPECT_TRUE(later.tokenDeltas.empty());
    // With every session forgotten, lastEventAt becomes nullopt too.
    EXPECT_EQ(later.lastEventAt, std::nullopt);
}

TEST(ClaudeTelemetryMemoryTest, ForgetsEachSessionAfterItsLatestEvent)
{
    ClaudeTelemetryMemory memory;
    // a is seen at now and again at now + 200; b once at now + 100.
    memory.add({event("user_prompt", "a", now), event("api_request", "b", now + 100, 1, 1.0)}, now + 100);
    memory.add({event("user_prompt", "a", now + 200)}, now + 200);
    // At now + 650 b is 550 s old and a 450 s, so both are known, while b's 550 s old delta is
    // gone.
    EXPECT_EQ(memory.snapshot(now + 650).knownSessionIDs.size(), 2u);
    EXPECT_TRUE(memory.deltas().empty());
    // At now + 700 b reaches 600 s and goes; a lasts until now + 800, 600 s after its later event.
    EXPECT_EQ(memory.snapshot(now + 700).knownSessionIDs, (std::set<std::string> {ClaudeActivityFiles::hash("a")}));
    EXPECT_TRUE(memory.snapshot(now + 800).knownSessionIDs.empty());
}

TEST(ClaudeTelemetryMemoryTest, KeepsTheNewest4096Deltas)
{
    std::vector<ClaudeTelemetryEvent> events;
    for (int i = 0; i < 5000; ++i)
        events.push_back(event("api_request", "s", now - 10, i + 1, 1.0));
    ClaudeTelemetryMemory memory;
    memory.add(events, now);
    ASSERT_EQ(memory.deltas().size(), 4096u);
    // The oldest 904 are dropped, so 5000 - 4096 + 1 = 905 is the first kept.
    EXPECT_EQ(memory.deltas().front().tokens, 5000 - 4096 + 1);
    EXPECT_EQ(memory.deltas().back().tokens, 5000);
    // The session time moves only forwards.
    memory.add({event("user_prompt", "s", now - 30)}, now);
    EXPECT_EQ(memory.snapshot(now).lastEventAt, now - 10);
}

TEST(ClaudeTelemetryMemoryTest, RemembersAtMost4096SessionsForgettingTheLeastRecentlySeen)
{
    ClaudeTelemetryMemory memory;
    std::vector<ClaudeTelemetryEvent> events;
    for (int i = 0; i < 4096; ++i)
        events.push_back(event("user_prompt", "s" + std::to_string(i), now - 400 + i * 0.05));
    memory.add(events, now);
    // s0 is heard of again, so s1 is the least recently seen when a new session comes.
    memory.add({event("user_prompt", "s0", now), event("user_prompt", "new", now - 1)}, now);
    const ClaudeTelemetrySnapshot snapshot = memory.snapshot(now);
    // Adding new to a full memory evicted one session, s1, keeping the count at 4096.
    ASSERT_EQ(snapshot.knownSessionIDs.size(), 4096u);
    for (const auto &[session, known] : {std::pair {"s0", true}, {"new", true}, {"s1", false}, {"s2", true}})
        EXPECT_EQ(snapshot.knownSessionIDs.contains(ClaudeActivityFiles::hash(session)), known) << session;
    // The diagnostics count what a snapshot holds.
    const ClaudeTelemetryDiagnostics counts = memory.sessionCounts(now);
    EXPECT_EQ(counts.knownSessions, 4096u);
    // sessionCounts agrees with the snapshot taken at the same time.
    EXPECT_EQ(counts.recentSessions, snapshot.recentSessionIDs.size());
    EXPECT_EQ(counts.lastEventAt, now);

    // A flood of made-up sessions, each newer than the last, keeps the newest.
    events.clear();
    for (int i = 0; i < 5000; ++i)
        events.push_back(event("user_prompt", "flood" + std::to_string(i), now - 100 + i * 0.02));
    memory.add(events, now);
    const ClaudeTelemetrySnapshot flooded = memory.snapshot(now);
    EXPECT_EQ(flooded.knownSessionIDs.size(), 4096u);
    for (const auto &[session, known] : {std::pair {"s0", true}, {"flood4999", true}, {"flood0", false}})
        EXPECT_EQ(flooded.knownSessionIDs.contains(ClaudeActivityFiles::hash(session)), known) << session;
    // 600 s after now every session, s0 included, is forgotten.
    EXPECT_EQ(memory.sessionCounts(now + 600).knownSessions, 0u);
}

TEST(ClaudeTelemetryPortTest, TakesOnlyAPortAbove1023)
{
    // fromValue takes an optional C string and falls back to 47318 when it is null, empty or not a
    // plain decimal in 1024..65535. One leading plus sign is allowed; white space on either side,
    // a minus sign or a second plus is not.
    struct Case
    {
        const char *value;
        uint16_t port;
    } cases[] = {
        {nullptr, 47318}, {"", 47318},      {"1024", 1024},    {"1023", 47318}, {"0", 47318},
        {"-5000", 47318}, {"65535", 65535}, {"65536", 47318},  {"abc", 47318},  {" 5000", 47318},
        {"5000 ", 47318}, {"+5000", 5000},  {"++5000", 47318}, {"+", 47318},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ClaudeTelemetryPort::fromValue(c.value), c.port) << (c.value ? c.value : "(unset)");
}
