/*
 * Runs as a hook process: reads one JSON event from standard input and updates that session's
 * snapshot file under a per-session lock. runFromStandardInput reads and parses the input. capture
 * then checks the event and resolves the owner and boot time, and skips sessions with no file
 * unless the event may create one. Inside the lock, update loads the stored snapshot and handles
 * late events and owner changes. It then adds transcript usage, applies the event through apply
 * and phaseFor, and writes the file atomically. Every exception is swallowed at the top.
 */
#include "activity/hook/ClaudeActivityHook.h"

#include "activity/hook/ActivityJson.h"
#include "activity/hook/ClaudeActivityFiles.h"
#include "platform/hook/BootTime.h"
#include "platform/hook/PrivateFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using simdjson::dom::object;

// Events not in this list are ignored by capture.
constexpr std::array<std::string_view, 11> eventNames {
    "UserPromptSubmit", "PreToolUse", "PostToolUse",  "PostToolUseFailure", "PermissionRequest", "Stop",
    "StopFailure",      "SessionEnd", "Notification", "SubagentStart",      "SubagentStop",
};

// Only these events may create a session file; the others can only update an existing one.
constexpr std::array<std::string_view, 4> creatingEventNames {
    "UserPromptSubmit",
    "PreToolUse",
    "PostToolUse",
    "SubagentStart",
};

std::optional<std::string> stringMember(const object &from, std::string_view name)
{
    std::string_view value;
    // A missing or non-string member gives nothing rather than an error.
    if (from.at_key(name).get_string().get(value) != simdjson::SUCCESS)
        return std::nullopt;
    return std::string(value);
}

bool isIdentifier(const std::optional<std::string> &text)
{
    // Accepts 1 to maximumIdBytes bytes; absent and empty ids are refused.
    return text && !text->empty() && text->size() <= ClaudeActivityHook::maximumIdBytes;
}

double currentTime()
{
    timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

bool isDirectory(const std::string &path)
{
    struct stat status;
    // Uses lstat, so a link to a folder does not count as the folder.
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// All three times start at `at`, and weightedTokens starts at 0 rather than absent.
ClaudeActivitySnapshot newSnapshot(const std::string &sessionHash, const ClaudeActivityOwner &owner, double at)
{
    ClaudeActivitySnapshot snapshot;
    snapshot.sessionHash = sessionHash;
    snapshot.owner = owner;
    snapshot.createdAt = at;
    snapshot.capturedAt = at;
    snapshot.heartbeatAt = at;
    snapshot.weightedTokens = 0.0;
    return snapshot;
}

// Another Claude Code process now runs this session id: its counters start over.
void resetForOwner(ClaudeActivitySnapshot &snapshot, const ClaudeActivityOwner &owner, double at)
{
    // heartbeatAt and the session hash are kept, while everything counted under the old owner is
    // cleared.
    snapshot.owner = owner;
    snapshot.createdAt = at;
    snapshot.phase = ClaudeActivityPhase::idle;
    snapshot.agents.clear();
    snapshot.totalTokens = 0;
    snapshot.weightedTokens = 0.0;
    snapshot.tokenAt.reset();
    snapshot.transcriptIdentity.reset();
    snapshot.transcriptOffset = 0;
    snapshot.requests.clear();
    snapshot.requestOrder.clear();
    snapshot.requestAliases.clear();
}

void setAgent(ClaudeActivitySnapshot &snapshot, const std::string &key, ClaudeActivityPhase phase, double at)
{
    // Once maximumAgents are tracked, a new agent key is dropped, but a known one can still be
    // updated.
    if (snapshot.agents.size() >= ClaudeActivitySnapshot::maximumAgents && !snapshot.agents.contains(key))
        return;
    snapshot.agents[key] = ClaudeAgentActivity {phase, at};
}

void update(const ClaudeActivityHook::Event &event, double at, double present, const ClaudeActivityOwner &owner,
            const std::string &sessionHash, const std::string &sessionFile)
{
    // The caller's lock makes this read, change and write exclusive for the session.
    auto stored = ClaudeActivityFiles::read(sessionFile);
    if (stored && stored->capturedAt > at) {
        // An event that arrived after a newer one has nothing to add. A
        // capture further ahead of the clock than that comes from before the
        // clock was set back: dropping every later event would leave the
        // session running until the clock caught up.
        if (stored->capturedAt <= present + ClaudeActivityHook::futureTolerance)
            return;
        // Every time left ahead comes back to the event's: a heartbeat or a
        // sub-agent left ahead would keep the session running, and never
        // overdue, until the clock caught up.
        stored->limitEventTimes(at, at);
    }
    ClaudeActivitySnapshot snapshot;
    if (!stored) {
        snapshot = newSnapshot(sessionHash, owner, at);
    } else {
        snapshot = std::move(*stored);
        if (snapshot.owner != owner)
            resetForOwner(snapshot, owner, at);
        else if (!snapshot.weightedTokens)
            snapshot.weightedTokens = 0.0;
    }
    // An overlong transcript path is skipped, but the event is still applied.
    if (event.transcriptPath && event.transcriptPath->size() <= ClaudeActivityHook::maximumTranscriptPathBytes)
        ClaudeActivityHook::updateUsage(*event.transcriptPath, snapshot, at);
    ClaudeActivityHook::apply(event, snapshot, at);
    // Storing the event time makes a later event with an earlier time find capturedAt ahead and
    // stop above.
    snapshot.capturedAt = at;

    const auto json = snapshot.encoded();
    // An unencodable snapshot throws, and runFromStandardInput swallows the exception.
    if (!json)
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "encode " + sessionFile);
    // An oversized snapshot is not written, so the old file stays as it was.
    if (json->size() > ClaudeActivitySnapshot::maximumFileSize)
        return;
    ClaudeActivityFiles::atomicWrite(*json, sessionFile);
}

bool isValidOwner(const std::optional<ClaudeActivityOwner> &owner)
{
    // An owner needs a positive pid and a finite, positive start time.
    return owner && owner->pid > 0 && std::isfinite(owner->startedAt) && owner->startedAt > 0;
}

} // namespace

std::optional<ClaudeActivityHook::Event> ClaudeActivityHook::parseEvent(std::string_view json)
{
    object document;
    // Only a top-level object parses; arrays and scalars give nothing.
    if (ActivityJson::parseObject(json).get(document) != simdjson::SUCCESS)
        return std::nullopt;
    Event event;
    // An empty object is flagged so that capture can drop it.
    event.isEmpty = document.size() == 0;
    event.hookEventName = stringMember(document, "hook_event_name");
    event.sessionID = stringMember(document, "session_id");
    event.transcriptPath = stringMember(document, "transcript_path");
    event.agentID = stringMember(document, "agent_id");
    event.toolName = stringMember(document, "tool_name");
    event.notificationType = stringMember(document, "notification_type");
    bool interrupt = false;
    // isInterrupt stays unset unless the member is a JSON boolean.
    if (document.at_key("is_interrupt").get_bool().get(interrupt) == simdjson::SUCCESS)
        event.isInterrupt = interrupt;
    return event;
}

bool ClaudeActivityHook::isEvent(std::string_view name)
{
    return std::find(eventNames.begin(), eventNames.end(), name) != eventNames.end();
}

bool ClaudeActivityHook::createsSession(std::string_view name)
{
    return std::find(creatingEventNames.begin(), creatingEventNames.end(), name) != creatingEventNames.end();
}

std::optional<ClaudeActivityPhase> ClaudeActivityHook::phaseFor(const Event &event)
{
    using Phase = ClaudeActivityPhase;
    const std::string name = event.hookEventName.value_or(std::string());
    if (name == "UserPromptSubmit" || name == "PostToolUse")
        return Phase::active;
    if (name == "PreToolUse")
        return event.toolName == "AskUserQuestion" ? Phase::paused : Phase::active;
    if (name == "PostToolUseFailure")
        return event.isInterrupt == true ? Phase::idle : Phase::active;
    if (name == "PermissionRequest")
        return Phase::paused;
    // Only these two notification types change the phase; any other is ignored.
    if (name == "Notification") {
        if (event.notificationType == "permission_prompt")
            return Phase::paused;
        if (event.notificationType == "idle_prompt")
            return Phase::idle;
        return std::nullopt;
    }
    if (name == "Stop" || name == "StopFailure")
        return Phase::idle;
    return std::nullopt;
}

std::optional<std::string> ClaudeActivityHook::readEventInput(int fd)
{
    try {
        // A read that throws gives nothing, and the hook then does nothing.
        return PrivateFile::readUpTo(fd, maximumInput, "standard input");
    } catch (const std::system_error &) {
        return std::nullopt;
    }
}

std::string ClaudeActivityHook::homeDirectory()
{
    const char *home = ::getenv("HOME");
    // An unset HOME gives an empty string, which runFromStandardInput treats as no home.
    return home ? home : std::string();
}

void ClaudeActivityHook::runFromStandardInput()
{
    try {
        const auto input = readEventInput(STDIN_FILENO);
        if (!input)
            return;
        const auto event = parseEvent(*input);
        if (!event)
            return;
        // The event time is taken once here. currentTime is passed on as well, so update can read
        // the clock again after the lock is held.
        const double now = currentTime();
        const std::string home = homeDirectory();
        // Without a home there is no activity folder to write to.
        if (home.empty())
            return;
        capture(*event, now, home, std::nullopt, currentTime);
    } catch (...) {
        // The hook never reports: Claude Code must not see it fail.
    }
}

void ClaudeActivityHook::capture(const Event &event, double at, const std::string &homeDirectory,
                                 std::optional<ClaudeActivityOwner> owner, const Clock &present)
{
    // Unknown events, empty input, and missing, empty or overlong session ids write nothing.
    if (event.isEmpty || !event.hookEventName || !isEvent(*event.hookEventName) || !isIdentifier(event.sessionID))
        return;
    const std::string folder = ClaudeActivityFiles::activityDirectory(homeDirectory);
    const std::string bootTimeRecord = ClaudeActivityFiles::bootTimeRecord(folder);
    // Until the lock has made the folder, the boot-time record is only read.
    const bool folderExisted = isDirectory(folder);
    // bootTime stays empty when the caller supplies an owner, which also skips the check inside
    // the lock.
    std::optional<double> bootTime;
    if (!owner) {
        bootTime = BootTime::stable(bootTimeRecord, folderExisted);
        owner = ClaudeActivityFiles::ancestorClaudeOwner(*bootTime);
    }
    if (!isValidOwner(owner))
        return;
    const std::string sessionHash = ClaudeActivityFiles::hash(*event.sessionID);
    const std::string sessionFile = folder + "/" + sessionHash + ".json";
    // A non-creating event for a session with no file stops here, before any folder or lock is
    // made.
    if (!createsSession(*event.hookEventName) && !ClaudeActivityFiles::regularFile(sessionFile))
        return;
    ClaudeActivityFiles::withLock(folder, sessionHash, [&] {
        // The first hook records the boot time it found its owner by, now
        // that the folder is there. Without the record, a clock running
        // ahead at the first hooks would leave their owner's start time
        // ahead too, and once the clock was set right neither the later
        // hooks nor the application would find that process running.
        if (bootTime && !folderExisted) {
            const double recorded = BootTime::stable(bootTimeRecord, true);
            // If the stable boot time now differs, the owner is looked up again with it, so its
            // start time matches what later hooks compute.
            if (recorded != *bootTime)
                owner = ClaudeActivityFiles::ancestorClaudeOwner(recorded);
            if (!isValidOwner(owner))
                return;
        }
        // present comes from the given clock, or else equals the event time; update compares a
        // stored capture against it.
        update(event, at, present ? present() : at, *owner, sessionHash, sessionFile);
    });
}

void ClaudeActivityHook::apply(const Event &event, ClaudeActivitySnapshot &snapshot, double at)
{
    // Agent events are keyed by the hash of the agent id. An invalid id makes the event apply to
    // the main session.
    const std::optional<std::string> agentKey
        = isIdentifier(event.agentID) ? std::optional(ClaudeActivityFiles::hash(*event.agentID)) : std::nullopt;
    const std::string name = event.hookEventName.value_or(std::string());
    // SessionEnd idles the session and forgets every agent, whichever agent sent it.
    if (name == "SessionEnd") {
        snapshot.phase = ClaudeActivityPhase::idle;
        snapshot.agents.clear();
        snapshot.heartbeatAt = at;
        return;
    }
    // SubagentStart and SubagentStop touch only the agent map, and without a valid agent id they
    // change nothing.
    if (name == "SubagentStart") {
        if (agentKey)
            setAgent(snapshot, *agentKey, ClaudeActivityPhase::active, at);
        return;
    }
    if (name == "SubagentStop") {
        if (agentKey)
            snapshot.agents.erase(*agentKey);
        return;
    }
    const auto phase = phaseFor(event);
    if (!phase)
        return;
    // Main-session phases refresh the heartbeat, and agent phases never do. An agent reaching idle
    // is removed rather than stored as idle.
    if (!agentKey) {
        snapshot.phase = *phase;
        snapshot.heartbeatAt = at;
    } else if (*phase == ClaudeActivityPhase::idle) {
        snapshot.agents.erase(*agentKey);
    } else {
        setAgent(snapshot, *agentKey, *phase, at);
    }
}
