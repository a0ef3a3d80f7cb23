#pragma once

#include "activity/hook/ClaudeActivitySnapshot.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The hook mode: Claude Code runs `kavelin --claude-activity-hook` through a
// shell on every hook event, with the event as one JSON object on standard
// input, and waits for it. The process updates that session's snapshot file
// and ends: it prints nothing, creates nothing outside the activity folder,
// starts no thread, and every problem only ends it early.
namespace ClaudeActivityHook {

// The fields of a hook event that matter; a member of another JSON type
// counts as absent.
struct Event final
{
    // The document had no member at all.
    bool isEmpty = true;
    std::optional<std::string> hookEventName;
    std::optional<std::string> sessionID;
    std::optional<std::string> transcriptPath;
    std::optional<std::string> agentID;
    std::optional<std::string> toolName;
    std::optional<std::string> notificationType;
    std::optional<bool> isInterrupt;
};

// Nothing unless the text is one JSON object.
std::optional<Event> parseEvent(std::string_view json);

// The eleven event names the hooks are installed for.
bool isEvent(std::string_view name);
// Only these may create a session file; the others update an existing one.
bool createsSession(std::string_view name);
// The main conversation's phase an event stands for, or nothing for the
// events that set none (the sub-agent events, "SessionEnd", other notifications).
std::optional<ClaudeActivityPhase> phaseFor(const Event &event);

// Standard input up to 2 MiB, read in chunks; nothing when there is more
// (the rest is left unread) or a read fails.
std::optional<std::string> readEventInput(int fd);

// HOME; empty when it is unset or empty. The application reads the same
// variable the same way, so both see one activity folder, or none.
std::string homeDirectory();

// The whole mode: reads the event, captures it now for the current user's
// home (nothing without one), and swallows every error.
void runFromStandardInput();

// The clock as read once the session lock is held: a hook may have waited
// there while hooks of events after its own went first.
using Clock = std::function<double()>;

// Applies the event to its session's file under ".claude/kavelin/activity" in
// the home directory. Without an owner, the Claude Code process among this
// process's ancestors is the owner, and without one nothing happens. Without
// a clock, the event time stands for the present.
// Throws std::system_error when the lock or the write fails.
void capture(const Event &event, double at, const std::string &homeDirectory,
             std::optional<ClaudeActivityOwner> owner = std::nullopt, const Clock &present = {});

// Changes the snapshot's phase, sub-agents and heartbeat for the event.
void apply(const Event &event, ClaudeActivitySnapshot &snapshot, double at);

// Transcript accounting. What one transcript line says about token usage.
struct TranscriptUsage final
{
    // Hashes of "request:" + the request id and "message:" + the message id.
    std::optional<std::string> requestKey;
    std::optional<std::string> messageKey;
    std::optional<int64_t> input;
    std::optional<int64_t> output;
    std::optional<int64_t> cacheCreation;
    std::optional<int64_t> cacheRead;
    // The line's time stamp, seconds since 1970.
    double timestamp = 0.0;
};

// The usage of an assistant reply whose time stamp is not later than `at` plus
// 2 s, naming its request or message; nothing for any other line.
std::optional<TranscriptUsage> transcriptUsage(std::string_view line, double at);
// Accounts one line: per-request maxima, aliases between a request's keys,
// and the weighted totals, so that repeated lines of a request add only their growth.
void consumeUsage(const TranscriptUsage &usage, ClaudeActivitySnapshot &snapshot);
// Follows the transcript from where the snapshot left it, reading at most
// 1 MiB of new complete lines. Every problem leaves the snapshot as it was.
void updateUsage(const std::string &transcriptPath, ClaudeActivitySnapshot &snapshot, double at);

// How far a time may lie after the clock before it is taken for one written
// before the clock was set back.
constexpr double futureTolerance = 2.0;
constexpr size_t maximumInput = 2'097'152;
constexpr size_t maximumIdBytes = 256;
constexpr size_t maximumTranscriptPathBytes = 4'095;
constexpr size_t transcriptReadBytes = 1'048'576;
constexpr size_t longestTranscriptLine = 524'288;

} // namespace ClaudeActivityHook
