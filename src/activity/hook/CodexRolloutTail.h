#pragma once

#include "activity/hook/ProviderActivityState.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Follows a Codex rollout file (one JSON object per line, appended while a
// thread runs) from its end: the first read replays the newest task and
// token-count lines of the last 8 MiB; every later read handles only the bytes
// appended since, turning task starts and ends into a running flag and growing
// token counters into weighted deltas. Plain C++; the Codex activity probe
// keeps one Tail per thread.
namespace CodexRolloutTail {

// The file a tail belongs to: a replaced file has another inode.
struct FileIdentity final
{
    uint64_t device = 0;
    uint64_t inode = 0;

    bool operator==(const FileIdentity &) const = default;
};

// A thread's cumulative token usage; never negative, `cached` at most `input`.
struct Counters final
{
    int64_t input = 0;
    int64_t cached = 0;
    int64_t output = 0;

    bool operator==(const Counters &) const = default;

    // Uncached input plus output.
    int64_t tokens() const { return input - cached + output; }
    double weighted() const
    {
        return static_cast<double>(output) + 0.125 * static_cast<double>(input - cached)
            + 0.0125 * static_cast<double>(cached);
    }
};

// One useful rollout line.
struct Event final
{
    enum class Kind {
        started,
        ended,
        counters,
        // A "compacted" or "session_meta" line: the next token count starts a new baseline.
        rebase,
    };

    Kind kind = Kind::rebase;
    // Seconds since 1970; unused for a rebase.
    double at = 0.0;
    std::optional<std::string> turnID;
    Counters counters;

    bool operator==(const Event &) const = default;
};

struct Tail final
{
    // Absent only in a blank tail for a file not read yet.
    std::optional<FileIdentity> identity;
    // The path the file was read under.
    std::optional<std::string> path;
    // Bytes consumed: complete lines, dropped bytes and those held in `partial`.
    uint64_t offset = 0;
    // An unfinished last line waiting for its line feed.
    std::string partial;
    // Inside a line over the limit: everything up to the next line feed is dropped.
    bool skippingLargeLine = false;
    // A task has started and has not completed or been aborted.
    bool running = false;
    std::optional<std::string> turnID;
    std::optional<double> lifecycleAt;
    // The baseline of the next delta, and its time.
    std::optional<Counters> counters;
    std::optional<double> countersAt;
};

// The most a first read takes from the end of a file, and the most appended
// bytes one read handles before the probe starts over from the end.
constexpr uint64_t maximumRead = 8'388'608;
constexpr size_t chunkSize = 65'536;
// The longest line parsed, without its line feed.
constexpr size_t maximumLine = 2'097'152;
// A line dated further ahead of the read is ignored.
constexpr double futureTolerance = 5.0;
// A token count older than this yields no delta (it still moves the baseline).
constexpr double deltaFreshness = 120.0;

// The event of one line (without its line feed), or nothing for a line that
// is not JSON, of no interest, dated in the future or with invalid counters.
std::optional<Event> event(std::string_view line, double now);

// A first read of the open file `fd` of `size` bytes: no deltas.
Tail bootstrap(int fd, uint64_t size, const FileIdentity &identity, const std::string &path, double now);

// Reads the bytes between the tail's offset and `size` in chunks, appending
// the deltas of growing token counters under `sessionID`. A read error ends
// the call; what was consumed stays consumed.
void readAppend(int fd, uint64_t size, Tail &tail, const std::string &sessionID, double now,
                std::vector<ActivityTokenDelta> &deltas);

} // namespace CodexRolloutTail
