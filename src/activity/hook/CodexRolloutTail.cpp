/*
 * Parses Codex rollout lines into events and folds them into a Tail that tracks whether a task
 * runs and the last cumulative token counters. bootstrap reads at most maximumRead bytes from the
 * end of the file and walks complete lines backwards until it has seen both a task start and a
 * token count. It then replays those events oldest first without producing deltas. readAppend must
 * then be called with that same Tail: it continues from tail.offset in chunkSize reads, joins
 * lines split across chunks through tail.partial, drops lines longer than maximumLine, and appends
 * a delta whenever a fresh token count grows past the baseline.
 */
#include "activity/hook/CodexRolloutTail.h"

#include "activity/hook/ActivityJson.h"
#include "platform/hook/Rfc3339Seconds.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <unistd.h>

namespace {

using CodexRolloutTail::Counters;
using CodexRolloutTail::Event;
using CodexRolloutTail::Tail;
using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

// A counter is a whole JSON number from 0 up to (not including) 2^63; a
// Boolean, a text or a fraction is none.
std::optional<int64_t> counter(const object &usage, std::string_view name)
{
    element value;
    // A missing key yields nothing, so a usage object lacking any of the three counters rejects
    // the whole token_count line.
    if (usage.at_key(name).get(value) != simdjson::SUCCESS)
        return std::nullopt;
    switch (value.type()) {
    case element_type::INT64: {
        const int64_t number = value.get_int64().value_unsafe();
        return number >= 0 ? std::optional(number) : std::nullopt;
    }
    case element_type::DOUBLE: {
        const double number = value.get_double().value_unsafe();
        // A double such as 1200.0 is accepted as 1200, while 3.5 or 1e19 is rejected; the upper
        // bound keeps the cast below defined for int64_t.
        if (!std::isfinite(number) || number < 0 || number >= 9223372036854775808.0 || std::floor(number) != number)
            return std::nullopt;
        return static_cast<int64_t>(number);
    }
    default:
        // UINT64 holds only values from 2^63 up.
        return std::nullopt;
    }
}

// `padded` tells the parser whether readable padding follows `line`; callers pass true only for
// views into their own padded buffers.
std::optional<Event> eventOf(std::string_view line, double now, bool padded)
{
    if (line.size() > CodexRolloutTail::maximumLine)
        return std::nullopt;
    object root;
    if (ActivityJson::parseObject(line, padded).get(root) != simdjson::SUCCESS)
        return std::nullopt;
    std::string_view type;
    if (root.at_key("type").get_string().get(type) != simdjson::SUCCESS)
        return std::nullopt;
    // These two types skip the timestamp check: a default Event is a rebase.
    if (type == "compacted" || type == "session_meta")
        return Event {};
    if (type != "event_msg")
        return std::nullopt;
    object payload;
    std::string_view kind;
    if (root.at_key("payload").get_object().get(payload) != simdjson::SUCCESS
        || payload.at_key("type").get_string().get(kind) != simdjson::SUCCESS)
        return std::nullopt;
    if (kind != "task_started" && kind != "task_complete" && kind != "turn_aborted" && kind != "token_count")
        return std::nullopt;
    std::string_view timestamp;
    if (root.at_key("timestamp").get_string().get(timestamp) != simdjson::SUCCESS)
        return std::nullopt;
    const auto at = Rfc3339::parseSeconds(timestamp);
    // Example: with now 1000.0 and futureTolerance 5.0, a line dated 1005.0 passes and one dated
    // 1005.5 is dropped.
    if (!at || *at > now + CodexRolloutTail::futureTolerance)
        return std::nullopt;

    Event event;
    event.at = *at;
    std::string_view turn;
    // A missing turn_id leaves turnID empty, which an ended event treats as matching any running
    // turn.
    if (payload.at_key("turn_id").get_string().get(turn) == simdjson::SUCCESS)
        event.turnID = std::string(turn);
    if (kind == "task_started") {
        event.kind = Event::Kind::started;
        return event;
    }
    // Both task_complete and turn_aborted end the task.
    if (kind != "token_count") {
        event.kind = Event::Kind::ended;
        return event;
    }
    object info;
    object usage;
    if (payload.at_key("info").get_object().get(info) != simdjson::SUCCESS
        || info.at_key("total_token_usage").get_object().get(usage) != simdjson::SUCCESS)
        return std::nullopt;
    const auto input = counter(usage, "input_tokens");
    const auto cached = counter(usage, "cached_input_tokens");
    const auto output = counter(usage, "output_tokens");
    int64_t total = 0;
    // Example: input 1000, cached 400 and output 50 give a total of 650, the same sum tokens()
    // computes later, so tokens() cannot overflow for an accepted event.
    if (!input || !cached || !output || *input < *cached || __builtin_add_overflow(*input - *cached, *output, &total))
        return std::nullopt;
    event.kind = Event::Kind::counters;
    // Counter events never carry a turn id, even when the line had one.
    event.turnID.reset();
    event.counters = Counters {*input, *cached, *output};
    return event;
}

// Applies one event; deltas are made only when a list is given (appended reads).
void apply(Tail &tail, const Event &event, double now, const std::string &sessionID,
           std::vector<ActivityTokenDelta> *deltas)
{
    switch (event.kind) {
    case Event::Kind::started:
        // An older lifecycle event is ignored, while one at an equal time is applied, so of two
        // events in the same second the later one in file order wins.
        if (tail.lifecycleAt && event.at < *tail.lifecycleAt)
            return;
        tail.running = true;
        tail.turnID = event.turnID;
        tail.lifecycleAt = event.at;
        return;
    case Event::Kind::ended:
        if (tail.lifecycleAt && event.at < *tail.lifecycleAt)
            return;
        // The end of another turn leaves the running one alone.
        if (event.turnID && tail.turnID && *event.turnID != *tail.turnID)
            return;
        tail.running = false;
        tail.turnID.reset();
        tail.lifecycleAt = event.at;
        return;
    case Event::Kind::counters: {
        // Counters keep their own clock, independent of lifecycleAt.
        if (tail.countersAt && event.at < *tail.countersAt)
            return;
        const Counters &current = event.counters;
        // The first count after bootstrap's replay or after a rebase only sets a baseline and
        // yields no delta.
        if (deltas && tail.counters) {
            const Counters &base = *tail.counters;
            // Example: base 1000/400/50 (tokens 650, weighted 130) and current 1500/600/80 (tokens
            // 980, weighted 200) give a delta of 330 tokens and 70 weighted, if the count is no
            // more than deltaFreshness seconds old.
            if (current.input >= base.input && current.cached >= base.cached && current.output >= base.output
                && current.tokens() > base.tokens() && event.at >= now - CodexRolloutTail::deltaFreshness)
                deltas->push_back(ActivityTokenDelta {sessionID, event.at, current.tokens() - base.tokens(),
                                                      current.weighted() - base.weighted()});
        }
        // A counter that went down, an unchanged total or an old count only moves the baseline.
        tail.counters = current;
        tail.countersAt = event.at;
        return;
    }
    case Event::Kind::rebase:
        // The next count, even a lower one, then becomes the baseline without a delta.
        tail.counters.reset();
        tail.countersAt.reset();
        return;
    }
}

// pread until `wanted` bytes or the end; nothing on an error before any byte.
std::optional<size_t> readFully(int fd, char *buffer, size_t wanted, uint64_t offset)
{
    size_t done = 0;
    while (done < wanted) {
        const ssize_t count = ::pread(fd, buffer + done, wanted - done, static_cast<off_t>(offset + done));
        // An interrupted call repeats the same read.
        if (count < 0 && errno == EINTR)
            continue;
        // End of file, or an error after some bytes, returns the shorter count read so far.
        if (count <= 0) {
            if (count < 0 && done == 0)
                return std::nullopt;
            break;
        }
        done += static_cast<size_t>(count);
    }
    return done;
}

void emptyPartial(Tail &tail)
{
    // A buffer grown by a long line is given back; a small one is kept for reuse.
    if (tail.partial.capacity() > CodexRolloutTail::chunkSize)
        std::string().swap(tail.partial);
    else
        tail.partial.clear();
}

} // namespace

std::optional<Event> CodexRolloutTail::event(std::string_view line, double now)
{
    // A standalone view has no readable padding after it, so none is assumed.
    return eventOf(line, now, false);
}

Tail CodexRolloutTail::bootstrap(int fd, uint64_t size, const FileIdentity &identity, const std::string &path,
                                 double now)
{
    Tail tail;
    tail.identity = identity;
    tail.path = path;
    // Example: a 10 MiB file is read from 2 MiB onwards; a 1 KiB file is read from byte 0.
    const uint64_t start = size >= maximumRead ? size - maximumRead : 0;
    // At most maximumRead, so it fits a size_t anywhere.
    const size_t wanted = size - start;
    // The padding lets the parser read past a line without copying it.
    std::string data(wanted + simdjson::SIMDJSON_PADDING, '\0');
    const auto count = readFully(fd, data.data(), wanted, start);
    // An empty file or a read error leaves offset 0, so readAppend later starts at the beginning.
    if (!count || *count == 0)
        return tail;
    // The offset covers the bytes after the last line feed too, since they are kept in `partial`
    // or skipped.
    tail.offset = start + *count;
    const std::string_view bytes(data.data(), *count);

    const size_t lastFeed = bytes.rfind('\n');
    const std::string_view last = lastFeed == std::string_view::npos ? bytes : bytes.substr(lastFeed + 1);
    // An unfinished line already over the limit is dropped up to its line feed by readAppend.
    if (last.size() > maximumLine)
        tail.skippingLargeLine = true;
    else
        tail.partial.assign(last);

    // Newest line first, until both a task start and a token count turned up.
    // Behind a cut the first piece may begin in the middle of a line.
    std::vector<Event> events;
    bool sawStart = false;
    bool sawCounters = false;
    size_t end = lastFeed;
    while (end != std::string_view::npos && !(sawStart && sawCounters)) {
        const size_t previousFeed = end == 0 ? std::string_view::npos : bytes.rfind('\n', end - 1);
        const size_t begin = previousFeed == std::string_view::npos ? 0 : previousFeed + 1;
        // When the read began after byte 0, the first piece may be the tail of a cut line, so it
        // is never parsed; from byte 0 it is a whole line.
        if (previousFeed == std::string_view::npos && start > 0)
            break;
        // Views into `data` are followed by more bytes or by the padding, so parsing in place is
        // allowed.
        if (const auto found = eventOf(bytes.substr(begin, end - begin), now, true)) {
            sawStart |= found->kind == Event::Kind::started;
            sawCounters |= found->kind == Event::Kind::counters;
            events.push_back(*found);
        }
        end = previousFeed;
    }
    // Events were gathered newest first; replaying them in reverse applies them in file order, so
    // a rebase between two counts clears the baseline as it would during a live read.
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        apply(tail, *it, now, std::string(), nullptr);
    return tail;
}

void CodexRolloutTail::readAppend(int fd, uint64_t size, Tail &tail, const std::string &sessionID, double now,
                                  std::vector<ActivityTokenDelta> &deltas)
{
    // One padded buffer is reused for every chunk of the call.
    std::string chunk(chunkSize + simdjson::SIMDJSON_PADDING, '\0');
    uint64_t position = tail.offset;
    while (position < size) {
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(size - position, chunkSize));
        const auto count = readFully(fd, chunk.data(), wanted, position);
        // An error or an unexpected end stops the call; the offset keeps what earlier chunks
        // consumed.
        if (!count || *count == 0)
            return;
        position += *count;
        // The offset moves before parsing because unfinished bytes survive in `partial`.
        tail.offset = position;

        const std::string_view bytes(chunk.data(), *count);
        size_t lineStart = 0;
        for (size_t feed = bytes.find('\n'); feed != std::string_view::npos; feed = bytes.find('\n', lineStart)) {
            const std::string_view fragment = bytes.substr(lineStart, feed - lineStart);
            // A line is parsed only if its start was not dropped and the held part plus this
            // fragment fit maximumLine.
            if (!tail.skippingLargeLine && tail.partial.size() + fragment.size() <= maximumLine) {
                std::optional<Event> found;
                // With nothing held, the fragment is parsed in place in the padded chunk; a joined
                // string has no padding, so it is parsed with `padded` false.
                if (tail.partial.empty()) {
                    found = eventOf(fragment, now, true);
                } else {
                    tail.partial.append(fragment);
                    found = eventOf(tail.partial, now, false);
                }
                if (found)
                    apply(tail, *found, now, sessionID, &deltas);
            }
            // Every line feed ends the held or skipped line, whether it was parsed or not.
            emptyPartial(tail);
            tail.skippingLargeLine = false;
            lineStart = feed + 1;
        }
        const std::string_view rest = bytes.substr(lineStart);
        // The rest of an oversized line is dropped until the next line feed.
        if (tail.skippingLargeLine)
            continue;
        // Example: 10 bytes short of maximumLine held plus a 20-byte rest exceeds the limit, so
        // the held bytes are freed and the line is skipped.
        if (tail.partial.size() + rest.size() > maximumLine) {
            emptyPartial(tail);
            tail.skippingLargeLine = true;
        } else {
            tail.partial.append(rest);
        }
    }
}
