/*
 * Tests ClaudeActivityHook: how hook events map to phases, how the JSON event document and bounded
 * standard input are read, and how capture writes one snapshot file per session under a home. The
 * small helpers build Event values by copying and changing one field each, so they nest. HookHome
 * owns a temporary folder used as the home, sends events through capture with a fixed owner and an
 * optional clock, and reads the session's snapshot back through ClaudeActivityFiles. Each case
 * builds its own HookHome so no files carry over, then sends events at chosen offsets from `start`
 * to check creation, ordering, agent limits, owner changes and clock steps.
 */
#include "ActivityTestFiles.h"

#include "activity/hook/ClaudeActivityHook.h"
#include "activity/hook/ClaudeActivityProbe.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>

using ClaudeActivityHook::Event;
using Phase = ClaudeActivityPhase;

namespace {

// The clock is pinned: every event is handled at this time or just after it,
// so the fixed timestamps below (1,800,000,000 s is 2027-01-15T08:00:00Z) hold on any day.
constexpr double start = 1'800'000'000.0;
// Default owner for every send: pid 4321, started 9,999.5 s before `start`. Tests compare the
// snapshot's owner against it, and build other owners from its fields.
const ClaudeActivityOwner owner {4321, 1'799'990'000.5};

// isEmpty is cleared here on purpose; a default-constructed Event is one of the inputs
// EventsThatChangeNothing expects to be ignored.
Event event(std::string name, std::string session = "session-1")
{
    Event result;
    result.isEmpty = false;
    result.hookEventName = std::move(name);
    result.sessionID = std::move(session);
    return result;
}

// Takes the base by value and returns the changed copy, so calls nest, e.g.
// withAgent(withTool(event("PreToolUse"), "AskUserQuestion"), "agent-1").
Event withAgent(Event base, std::string agent)
{
    base.agentID = std::move(agent);
    return base;
}

Event withTool(Event base, std::string tool)
{
    base.toolName = std::move(tool);
    return base;
}

Event withNotification(Event base, std::string type)
{
    base.notificationType = std::move(type);
    return base;
}

Event withInterrupt(Event base, bool interrupt)
{
    base.isInterrupt = interrupt;
    return base;
}

// A home with the hook's activity folder in it.
class HookHome final
{
public:
    std::string home() const { return m_folder.path(); }
    std::string activity() const { return ClaudeActivityFiles::activityDirectory(home()); }
    // The file name is the hash of the session id plus ".json", the same naming the probe test's
    // fileOf uses.
    std::string sessionFile(const std::string &session = "session-1") const
    {
        return activity() + "/" + ClaudeActivityFiles::hash(session) + ".json";
    }

    // An empty Clock is passed unless a test pins the time read under the lock, as
    // EventsAfterTheClockWasSetBack does.
    void send(const Event &hookEvent, double at, const ClaudeActivityOwner &by = owner,
              const ClaudeActivityHook::Clock &present = {}) const
    {
        ClaudeActivityHook::capture(hookEvent, at, home(), by, present);
    }

    // Returns nullopt when the file is absent or unreadable, so tests assert it before
    // dereferencing wherever a write may not have happened.
    std::optional<ClaudeActivitySnapshot> snapshot(const std::string &session = "session-1") const
    {
        return ClaudeActivityFiles::read(sessionFile(session));
    }

private:
    // The folder lives as long as the HookHome, which makes each HookHome an isolated home.
    TemporaryFolder m_folder;
};

} // namespace

// A nullopt phase marks events that set no main phase; the other tables show them still rewriting
// the file or acting on agents. The tool-name match is case-sensitive: only "AskUserQuestion"
// pauses, and the lower-case spelling stays active. An interrupted failure goes idle, an
// uninterrupted one stays active.
TEST(ClaudeActivityHookTest, EventsStandForPhases)
{
    struct Case
    {
        const char *name;
        Event event;
        std::optional<Phase> phase;
    } cases[] = {
        {"prompt", event("UserPromptSubmit"), Phase::active},
        {"before a tool", event("PreToolUse"), Phase::active},
        {"before a shell tool", withTool(event("PreToolUse"), "Bash"), Phase::active},
        {"question for the user", withTool(event("PreToolUse"), "AskUserQuestion"), Phase::paused},
        {"question in lower case", withTool(event("PreToolUse"), "askuserquestion"), Phase::active},
        {"after a tool", event("PostToolUse"), Phase::active},
        {"failed tool", event("PostToolUseFailure"), Phase::active},
        {"failed tool not interrupted", withInterrupt(event("PostToolUseFailure"), false), Phase::active},
        {"failed tool interrupted", withInterrupt(event("PostToolUseFailure"), true), Phase::idle},
        {"permission request", event("PermissionRequest"), Phase::paused},
        {"permission prompt", withNotification(event("Notification"), "permission_prompt"), Phase::paused},
        {"idle prompt", withNotification(event("Notification"), "idle_prompt"), Phase::idle},
        {"other notification", withNotification(event("Notification"), "auth_success"), std::nullopt},
        {"notification without a type", event("Notification"), std::nullopt},
        {"stop", event("Stop"), Phase::idle},
        {"stop on failure", event("StopFailure"), Phase::idle},
        {"session end", event("SessionEnd"), std::nullopt},
        {"subagent start", event("SubagentStart"), std::nullopt},
        {"subagent stop", event("SubagentStop"), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClaudeActivityHook::phaseFor(c.event), c.phase) << *c.event.hookEventName;
    }

    // Only these four events may create a session file. The next seven are known events that need
    // a file already there, and PreCompact is not an event at all.
    for (const char *name : {"UserPromptSubmit", "PreToolUse", "PostToolUse", "SubagentStart"})
        EXPECT_TRUE(ClaudeActivityHook::createsSession(name)) << name;
    for (const char *name : {"PostToolUseFailure", "PermissionRequest", "Stop", "StopFailure", "SessionEnd",
                             "Notification", "SubagentStop"}) {
        EXPECT_TRUE(ClaudeActivityHook::isEvent(name)) << name;
        EXPECT_FALSE(ClaudeActivityHook::createsSession(name)) << name;
    }
    EXPECT_FALSE(ClaudeActivityHook::isEvent("PreCompact"));
}

// Fields of the wrong type are dropped rather than failing the parse: a numeric notification_type
// and an integer is_interrupt both come back absent. Unknown fields such as cwd are tolerated.
TEST(ClaudeActivityHookTest, ReadsTheEventDocument)
{
    const auto parsed = ClaudeActivityHook::parseEvent(
        R"({"hook_event_name":"PostToolUseFailure","session_id":"abc","transcript_path":"/t/x.jsonl",)"
        R"("agent_id":"a1","tool_name":"Bash","notification_type":7,"is_interrupt":true,"cwd":"/w"})");
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(parsed->isEmpty);
    EXPECT_EQ(parsed->hookEventName, "PostToolUseFailure");
    EXPECT_EQ(parsed->sessionID, "abc");
    EXPECT_EQ(parsed->transcriptPath, "/t/x.jsonl");
    EXPECT_EQ(parsed->agentID, "a1");
    EXPECT_EQ(parsed->toolName, "Bash");
    EXPECT_FALSE(parsed->notificationType) << "a number is no notification type";
    EXPECT_EQ(parsed->isInterrupt, true);

    // The arrow dereferences directly, so this line also checks that the parse succeeds.
    EXPECT_EQ(ClaudeActivityHook::parseEvent(R"({"is_interrupt":1})")->isInterrupt, std::nullopt);
    // An empty object parses successfully but is marked empty, unlike the bad inputs below, which
    // return nullopt.
    EXPECT_TRUE(ClaudeActivityHook::parseEvent("{}")->isEmpty);
    // Rejected inputs: nothing, an array, a bare string, a truncated object, two objects in a row,
    // and trailing text after an object.
    for (const char *bad : {"", "[]", "\"text\"", "{\"a\":", "{} {}", "{\"a\":1}x"})
        EXPECT_FALSE(ClaudeActivityHook::parseEvent(bad)) << bad;
}

TEST(ClaudeActivityHookTest, StandardInputIsReadUpToTwoMebibytes)
{
    TemporaryFolder folder;
    // Writes `size` spaces to a file and reads them back through a real descriptor, closing it
    // whether or not the read succeeded.
    const auto readFrom = [&](size_t size) {
        const std::string path = folder.file("input");
        writeFile(path, std::string(size, ' '));
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const auto input = ClaudeActivityHook::readEventInput(fd);
        ::close(fd);
        return input;
    };
    // Exactly maximumInput bytes are accepted and one byte more yields nullopt. Zero bytes yield
    // an empty string, not nullopt.
    EXPECT_EQ(readFrom(ClaudeActivityHook::maximumInput)->size(), ClaudeActivityHook::maximumInput);
    EXPECT_FALSE(readFrom(ClaudeActivityHook::maximumInput + 1));
    EXPECT_EQ(readFrom(0), std::string());
}

// On an empty home each creating event writes a snapshot whose created, captured and heartbeat
// times all equal the event time, with zero counters and the sending owner.
TEST(ClaudeActivityHookTest, CreatingEventsStartASession)
{
    const struct
    {
        const char *name;
        Event event;
        Phase phase;
    } cases[] = {
        {"tool use", withTool(event("PreToolUse"), "Bash"), Phase::active},
        {"question for the user", withTool(event("PreToolUse"), "AskUserQuestion"), Phase::paused},
        {"prompt", event("UserPromptSubmit"), Phase::active},
        {"after a tool", event("PostToolUse"), Phase::active},
        {"subagent start", withAgent(event("SubagentStart"), "agent-1"), Phase::idle},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HookHome home;
        Event hookEvent = c.event;
        // The transcript path points to a file that does not exist, so token accounting finds
        // nothing and tokenAt and transcriptIdentity stay unset.
        hookEvent.transcriptPath = home.home() + "/missing.jsonl";
        home.send(hookEvent, start);
        const auto snapshot = home.snapshot();
        ASSERT_TRUE(snapshot) << *c.event.hookEventName;
        EXPECT_EQ(snapshot->phase, c.phase) << *c.event.hookEventName;
        EXPECT_EQ(snapshot->sessionHash, ClaudeActivityFiles::hash("session-1"));
        EXPECT_EQ(snapshot->owner, owner);
        EXPECT_EQ(snapshot->createdAt, start);
        EXPECT_EQ(snapshot->capturedAt, start);
        EXPECT_EQ(snapshot->heartbeatAt, start);
        EXPECT_EQ(snapshot->totalTokens, 0);
        EXPECT_EQ(snapshot->weightedTokens, 0.0);
        EXPECT_FALSE(snapshot->tokenAt);
        EXPECT_FALSE(snapshot->transcriptIdentity);
        // Only the subagent case carries an agent id, so only it should record one agent.
        EXPECT_EQ(snapshot->agents.size(), c.event.agentID ? 1u : 0u);
        // Exactly two entries: the snapshot and its lock.
        EXPECT_EQ(entriesOf(home.activity()).size(), 2u) << "the snapshot and its lock, nothing else";
    }
}

// Non-creating events on an empty home write nothing, not even the ".claude" folder above the
// activity folder. Once a prompt has created the session, Stop at +5 moves it to idle and sets the
// heartbeat to +5.
TEST(ClaudeActivityHookTest, OtherEventsNeedAnExistingSession)
{
    HookHome home;
    home.send(event("Stop"), start);
    home.send(withNotification(event("Notification"), "idle_prompt"), start);
    EXPECT_FALSE(PrivateFile::exists(home.home() + "/.claude")) << "nothing created";

    home.send(event("UserPromptSubmit"), start);
    home.send(event("Stop"), start + 5);
    EXPECT_EQ(home.snapshot()->phase, Phase::idle);
    EXPECT_EQ(home.snapshot()->heartbeatAt, start + 5);

    // A damaged file is replaced by a new snapshot, also for such an event.
    writeFile(home.sessionFile(), "{\"schemaVersion\":1}");
    home.send(event("PermissionRequest"), start + 6);
    ASSERT_TRUE(home.snapshot());
    EXPECT_EQ(home.snapshot()->phase, Phase::paused);
    EXPECT_EQ(home.snapshot()->createdAt, start + 6);
}

TEST(ClaudeActivityHookTest, EventSequences)
{
    const std::string longAgent(257, 'a');
    std::vector<Event> fullOfAgents;
    for (int i = 0; i < 64; ++i)
        fullOfAgents.push_back(withAgent(event("SubagentStart"), "agent-" + std::to_string(i)));

    // Offsets are seconds after `start`. `heartbeat` is the expected heartbeat offset, and each
    // agent's expected `at` is also an offset, made absolute in the loop.
    struct Step
    {
        Event event;
        double offset;
    };
    struct Case
    {
        const char *name;
        std::vector<Step> steps;
        Phase phase;
        double heartbeat;
        std::map<std::string, ClaudeAgentActivity> agents;
    } cases[] = {
        {"notification of another type only rewrites",
         {{event("UserPromptSubmit"), 0}, {withNotification(event("Notification"), "auth_success"), 3}},
         Phase::active,
         0,
         {}},
        {"idle prompt",
         {{event("UserPromptSubmit"), 0}, {withNotification(event("Notification"), "idle_prompt"), 3}},
         Phase::idle,
         3,
         {}},
        {"interrupted failure",
         {{event("UserPromptSubmit"), 0}, {withInterrupt(event("PostToolUseFailure"), true), 2}},
         Phase::idle,
         2,
         {}},
        {"failure without interrupt",
         {{event("SubagentStart"), 0}, {event("PostToolUseFailure"), 2}},
         Phase::active,
         2,
         {}},
        {"agent activity leaves the main phase",
         {{event("UserPromptSubmit"), 0},
          {withAgent(withTool(event("PreToolUse"), "AskUserQuestion"), "agent-1"), 1},
          {withAgent(event("PostToolUse"), "agent-2"), 2}},
         Phase::active,
         0,
         {{ClaudeActivityFiles::hash("agent-1"), {Phase::paused, 1}},
          {ClaudeActivityFiles::hash("agent-2"), {Phase::active, 2}}}},
        {"an agent's stop removes it",
         {{withAgent(event("PreToolUse"), "agent-1"), 0},
          {withAgent(event("PreToolUse"), "agent-2"), 1},
          {withAgent(event("Stop"), "agent-1"), 2},
          {withAgent(event("SubagentStop"), "agent-3"), 3}},
         Phase::idle,
         0,
         {{ClaudeActivityFiles::hash("agent-2"), {Phase::active, 1}}}},
        {"subagent stop",
         {{withAgent(event("SubagentStart"), "a"), 0}, {withAgent(event("SubagentStop"), "a"), 1}},
         Phase::idle,
         0,
         {}},
        {"session end clears every agent",
         {{event("UserPromptSubmit"), 0},
          {withAgent(event("SubagentStart"), "a"), 1},
          {withAgent(event("SessionEnd"), "a"), 2}},
         Phase::idle,
         2,
         {}},
        {"an over-long agent id acts on the main phase",
         {{event("UserPromptSubmit"), 0}, {withAgent(event("PermissionRequest"), longAgent), 4}},
         Phase::paused,
         4,
         {}},
        {"an empty agent id too", {{withAgent(event("UserPromptSubmit"), ""), 0}}, Phase::active, 0, {}},
    };
    for (const Case &c : cases) {
        // A fresh home per case, so sequences do not see each other's files.
        HookHome home;
        for (const Step &step : c.steps)
            home.send(step.event, start + step.offset);
        const auto snapshot = home.snapshot();
        ASSERT_TRUE(snapshot) << c.name;
        EXPECT_EQ(snapshot->phase, c.phase) << c.name;
        EXPECT_EQ(snapshot->heartbeatAt, start + c.heartbeat) << c.name;
        // capturedAt must follow the last step, even when the phase and heartbeat were left alone.
        EXPECT_EQ(snapshot->capturedAt, start + c.steps.back().offset) << c.name;
        // Converts the table's agent offsets into absolute times for comparison.
        std::map<std::string, ClaudeAgentActivity> expected;
        for (const auto &[key, agent] : c.agents)
            expected[key] = ClaudeAgentActivity {agent.phase, start + agent.at};
        EXPECT_EQ(snapshot->agents, expected) << c.name;
    }
}

// Sixty-four agents start at +0 to +63. A 65th through SubagentStart and a 66th through PreToolUse
// are both left out, so the map stays at 64.
TEST(ClaudeActivityHookTest, AtMostSixtyFourAgents)
{
    HookHome home;
    for (int i = 0; i < 64; ++i)
        home.send(withAgent(event("SubagentStart"), "agent-" + std::to_string(i)), start + i);
    home.send(withAgent(event("SubagentStart"), "agent-64"), start + 100);
    home.send(withAgent(event("PreToolUse"), "agent-65"), start + 101);
    auto snapshot = home.snapshot();
    EXPECT_EQ(snapshot->agents.size(), 64u);
    EXPECT_FALSE(snapshot->agents.contains(ClaudeActivityFiles::hash("agent-64")));

    // An agent already in the map can still be updated at the cap: agent-3's time and the file's
    // capturedAt both move to +102.
    home.send(withAgent(event("SubagentStart"), "agent-3"), start + 102);
    snapshot = home.snapshot();
    EXPECT_EQ(snapshot->agents.at(ClaudeActivityFiles::hash("agent-3")).at, start + 102);
    EXPECT_EQ(snapshot->capturedAt, start + 102);
}

// A 256-character session id is accepted, while 257 characters and an empty id write nothing.
TEST(ClaudeActivityHookTest, EventsThatChangeNothing)
{
    HookHome home;
    const auto sessionOf = [](size_t bytes) { return event("UserPromptSubmit", std::string(bytes, 's')); };
    home.send(sessionOf(256), start);
    EXPECT_TRUE(home.snapshot(std::string(256, 's')));
    home.send(sessionOf(257), start);
    home.send(sessionOf(0), start);
    // Still two entries: the 256-character session's snapshot and its lock.
    EXPECT_EQ(entriesOf(home.activity()).size(), 2u);

    // None of these may write: an unknown event name, a default Event, an event without a session
    // id, and owners with pid 0, start time 0 or an infinite start time.
    Event unknown = event("PreCompact");
    Event empty;
    Event noSession = event("UserPromptSubmit");
    noSession.sessionID.reset();
    for (const Event &ignored : {unknown, empty, noSession})
        home.send(ignored, start);
    home.send(event("UserPromptSubmit"), start, ClaudeActivityOwner {0, 5});
    home.send(event("UserPromptSubmit"), start, ClaudeActivityOwner {5, 0});
    home.send(event("UserPromptSubmit"), start, ClaudeActivityOwner {5, std::numeric_limits<double>::infinity()});
    EXPECT_EQ(entriesOf(home.activity()).size(), 2u);
}

// Checks ordering by event time against the file and the reset when another owner writes the same
// session.
TEST(ClaudeActivityHookTest, OutOfOrderEventsAndNewOwners)
{
    HookHome home;
    home.send(event("UserPromptSubmit"), start);
    home.send(withAgent(event("SubagentStart"), "a"), start + 10);
    // Kept verbatim so the dropped event below can be checked byte for byte.
    const std::string written = readFile(home.sessionFile());

    // An event older than the file gives up; an equal time goes ahead.
    home.send(event("Stop"), start + 9);
    EXPECT_EQ(readFile(home.sessionFile()), written);
    home.send(event("Stop"), start + 10);
    EXPECT_EQ(home.snapshot()->phase, Phase::idle);

    // Fills counters, a transcript identity and one request directly in the file, so the reset
    // below has something to clear.
    ClaudeActivitySnapshot counted = *home.snapshot();
    counted.totalTokens = 500;
    counted.tokenAt = start + 1;
    counted.transcriptIdentity = "1:2";
    counted.requests[ClaudeActivityFiles::hash("r")] = {1, 2, 3, std::nullopt};
    counted.requestOrder = {ClaudeActivityFiles::hash("r")};
    ClaudeActivityFiles::atomicWrite(*counted.encoded(), home.sessionFile());

    // The same session id run by another Claude Code process starts its counters over.
    const ClaudeActivityOwner other {owner.pid, owner.startedAt + 1};
    // After the reset the phase comes from this event (paused for AskUserQuestion), and every
    // counter, request and agent is cleared.
    home.send(withTool(event("PreToolUse"), "AskUserQuestion"), start + 20, other);
    const auto reset = home.snapshot();
    EXPECT_EQ(reset->owner, other);
    EXPECT_EQ(reset->createdAt, start + 20);
    EXPECT_EQ(reset->totalTokens, 0);
    EXPECT_EQ(reset->weightedTokens, 0.0);
    EXPECT_FALSE(reset->tokenAt);
    EXPECT_FALSE(reset->transcriptIdentity);
    EXPECT_TRUE(reset->requests.empty());
    EXPECT_TRUE(reset->agents.empty());
    EXPECT_EQ(reset->phase, Phase::paused);
    EXPECT_EQ(reset->heartbeatAt, start + 20);

    // An agent event after a reset keeps the heartbeat of before.
    home.send(withAgent(event("SubagentStart"), "b"), start + 30, owner);
    EXPECT_EQ(home.snapshot()->heartbeatAt, start + 20);
    EXPECT_EQ(home.snapshot()->phase, Phase::idle);
}

// Before the step: a prompt, a tool use whose reply is stamped `start`, and a
// sub-agent started at start + 1. Then the clock goes back and the row's
// events follow at `at`, handled while the clock under the lock reads `present`.
TEST(ClaudeActivityHookTest, EventsAfterTheClockWasSetBack)
{
    // Every case except the plain Stop ones stops or starts a sub-agent; agent-a is the sub-agent
    // started at start + 1 in the setup.
    const Event agentStop = withAgent(event("SubagentStop"), "agent-a");
    struct Case
    {
        const char *name;
        double at;
        double present;
        std::vector<Event> events;
        bool dropped;
        // "" stands for the session, a name for its sub-agent.
        std::set<std::string> running = {};
        // Whether the probe finds the session overdue two minutes on.
        bool overdueLater = false;
    } cases[] = {
        {"a stop 3 s back ends the task", 1 - 3, 1 - 3, {agentStop, event("Stop")}, false},
        {"a stop an hour back ends the task", 1 - 3600, 1 - 3600, {agentStop, event("Stop")}, false},
        {"a sub-agent's stop 3 s back: the session is overdue from the step on",
         1 - 3,
         1 - 3,
         {agentStop},
         false,
         {""},
         true},
        {"a sub-agent's event an hour back brings the session and the other sub-agent back",
         1 - 3600,
         1 - 3600,
         {withAgent(withTool(event("PreToolUse"), "Bash"), "agent-b")},
         false,
         {"", "agent-a", "agent-b"},
         true},
        {"an event 2 s older than the file arrived out of order", 1 - 2, 1 - 2, {event("Stop")}, true},
        {"an event that waited for the lock behind newer ones arrived out of order", -5, 1.5, {event("Stop")}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HookHome home;
        const std::string transcript = home.home() + "/session.jsonl";
        writeFile(transcript, "");
        Event prompt = event("UserPromptSubmit");
        prompt.transcriptPath = transcript;
        home.send(prompt, start - 1);
        // An assistant reply with 50 input and 10 output tokens, so the session's total becomes 60
        // once the tool event reads the transcript.
        appendFile(transcript,
                   "{\"type\":\"assistant\",\"timestamp\":\"2027-01-15T08:00:00Z\",\"requestId\":\"r\","
                   "\"message\":{\"id\":\"m\",\"usage\":{\"input_tokens\":50,\"output_tokens\":10}}}\n");
        Event tool = withTool(event("PreToolUse"), "Read");
        tool.transcriptPath = transcript;
        home.send(tool, start);
        home.send(withAgent(event("SubagentStart"), "agent-a"), start + 1);
        // The reply's timestamp equals `start`, so tokenAt must be `start` before the step.
        ASSERT_EQ(home.snapshot()->tokenAt, start);
        const std::string before = readFile(home.sessionFile());

        const double at = start + c.at;
        for (const Event &after : c.events)
            home.send(after, at, owner, [&] { return start + c.present; });
        if (c.dropped) {
            EXPECT_EQ(readFile(home.sessionFile()), before);
            continue;
        }
        const auto snapshot = home.snapshot();
        ASSERT_TRUE(snapshot);
        // An accepted step pulls every stored time down to the event time: capturedAt and tokenAt
        // become `at`, and created, heartbeat and agent times end at or below it, while the token
        // counts stay.
        EXPECT_EQ(snapshot->capturedAt, at);
        EXPECT_LE(snapshot->createdAt, at);
        EXPECT_LE(snapshot->heartbeatAt, at);
        EXPECT_EQ(snapshot->tokenAt, at);
        EXPECT_EQ(snapshot->totalTokens, 60) << "the counts stay";
        for (const auto &[key, agent] : snapshot->agents)
            EXPECT_LE(agent.at, at);

        // A probe whose liveness test says every owner runs, so only the times decide what counts.
        ClaudeActivityProbe probe(home.home(), [](const ClaudeActivityOwner &) { return true; });
        std::set<std::string> running;
        // Running ids are the session hash alone, or the session hash, ':' and the agent hash.
        for (const std::string &id : c.running)
            running.insert(id.empty() ? snapshot->sessionHash
                                      : snapshot->sessionHash + ":" + ClaudeActivityFiles::hash(id));
        EXPECT_EQ(probe.read(at).runningSessionIDs, running);
        const std::optional<std::string> overdue
            = c.overdueLater ? std::optional<std::string>(ClaudeActivityProbe::overdueNote) : std::nullopt;
        // 121 s later is one second past the probe's 120 s heartbeat limit, so only sessions still
        // active go overdue.
        EXPECT_EQ(probe.read(at + 121).statusNote, overdue);
    }
}

// The first line is 16 bytes including its newline, so the snapshot records offset 16 as read. The
// reply appended next adds 50 + 10 = 60 tokens.
TEST(ClaudeActivityHookTest, EventsAccountTheirTranscript)
{
    HookHome home;
    const std::string transcript = home.home() + "/session.jsonl";
    writeFile(transcript, "{\"type\":\"user\"}\n");
    Event prompt = event("UserPromptSubmit");
    prompt.transcriptPath = transcript;
    home.send(prompt, start);
    EXPECT_EQ(home.snapshot()->transcriptOffset, 16u);

    appendFile(transcript,
               "{\"type\":\"assistant\",\"timestamp\":\"2027-01-15T07:59:00Z\",\"requestId\":\"r\","
               "\"message\":{\"id\":\"m\",\"usage\":{\"input_tokens\":50,\"output_tokens\":10}}}\n");
    Event tool = withTool(event("PreToolUse"), "Read");
    tool.transcriptPath = transcript;
    home.send(tool, start + 1);
    const auto snapshot = home.snapshot();
    EXPECT_EQ(snapshot->totalTokens, 60);
    EXPECT_DOUBLE_EQ(*snapshot->weightedTokens, 20);
    // The reply's timestamp is one minute before `start`, so tokenAt is start - 60, not the time
    // of the event that read it.
    EXPECT_EQ(snapshot->tokenAt, start - 60);
}

// The application reads HOME the same way (Paths::homeDirectory): one
// activity folder for both, or none; never the password database's home.
TEST(ClaudeActivityHookTest, TheHomeIsHomeOrNone)
{
    struct Case
    {
        const char *name;
        std::optional<QByteArray> home;
        std::string expected;
    } cases[] = {
        {"set", QByteArray("/home/someone"), "/home/someone"},
        {"empty", QByteArray(""), ""},
        {"unset", std::nullopt, ""},
    };
    // Each case sets or unsets HOME in a scope tied to one iteration. An empty HOME and an unset
    // one both give an empty string.
    for (const Case &c : cases) {
        const TestSupport::ScopedEnvironment home("HOME", c.home);
        EXPECT_EQ(ClaudeActivityHook::homeDirectory(), c.expected) << c.name;
    }
}
