/*
 * Tests CodexRolloutTail on its own: event turns one rollout line into an Event or nothing against
 * a given now, while bootstrap and readAppend follow a file through a descriptor the way the probe
 * does. RolloutFile keeps one read-only descriptor on a growing temporary file. bootstrap reads at
 * most maximumRead bytes from the end and returns a Tail with the offset, running state and any
 * pending partial line; each readAppend then consumes the new bytes, updates that Tail and adds
 * token deltas for the session "thread". The tests cover line parsing, delta and baseline rules,
 * lines split across reads, and the size limits on first reads and single lines.
 */
#include "ActivityTestFiles.h"
#include "CodexRolloutLines.h"

#include "activity/hook/CodexRolloutTail.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace CodexRolloutLines;
using CodexRolloutTail::Counters;
using CodexRolloutTail::Event;
using Kind = CodexRolloutTail::Event::Kind;

namespace {

// The clock is pinned: every reading gets this time as its `now`, so the
// fixed timestamps below (1,800,000,000 s is 2027-01-15T08:00:00Z) hold on any day.
constexpr double now = 1'800'000'000.0;

// A rollout file being written, read the way the probe reads it.
class RolloutFile final
{
public:
    // m_folder is declared before m_path, so it exists when m_path is built from it; the
    // descriptor opens only after the initial content is written.
    explicit RolloutFile(const std::string &initial = {}) : m_path(m_folder.file("rollout.jsonl"))
    {
        writeFile(m_path, initial);
        m_fd = PrivateFile::Descriptor(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC));
    }

    void append(const std::string &bytes) { appendFile(m_path, bytes); }

    // fstat on the kept descriptor, so the size includes bytes appended through the path since it
    // was opened.
    uint64_t size() const
    {
        struct stat status;
        ::fstat(m_fd.get(), &status);
        return static_cast<uint64_t>(status.st_size);
    }

    // The identity {1, 2} is passed through as given; the first-read test checks that the Tail
    // keeps it.
    CodexRolloutTail::Tail bootstrap(double at = now)
    {
        return CodexRolloutTail::bootstrap(m_fd.get(), size(), {1, 2}, m_path, at);
    }

    std::vector<ActivityTokenDelta> readAppend(CodexRolloutTail::Tail &tail, double at = now)
    {
        std::vector<ActivityTokenDelta> deltas;
        // Deltas go into a fresh vector, so each call returns only the deltas of this read.
        CodexRolloutTail::readAppend(m_fd.get(), size(), tail, "thread", at, deltas);
        return deltas;
    }

private:
    TemporaryFolder m_folder;
    std::string m_path;
    PrivateFile::Descriptor m_fd;
};

// The line without its line feed made exactly `length` bytes long by spaces
// before its final brace.
std::string paddedTo(std::string line, size_t length)
{
    // Drops the line feed, which makes the insert position the final brace, so the spaces go just
    // inside it; e.g. a 300-byte line padded to 2,000 gets 1,700 spaces and then 2,001 bytes with
    // its feed. length must be at least the line's size without its feed.
    line.pop_back();
    line.insert(line.size() - 1, std::string(length - line.size(), ' '));
    return line + "\n";
}

Event counters(double at, int64_t input, int64_t cached, int64_t output)
{
    // A counters Event with no turn, for the expected results.
    return Event {Kind::counters, at, std::nullopt, Counters {input, cached, output}};
}

struct Delta
{
    int64_t tokens;
    double weighted;
};

void expectDeltas(const std::vector<ActivityTokenDelta> &actual, const std::vector<Delta> &expected,
                  const std::string &where)
{
    // Sizes are asserted first, so the loop never indexes past either vector.
    ASSERT_EQ(actual.size(), expected.size()) << where;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].sessionID, "thread") << where;
        EXPECT_EQ(actual[i].tokens, expected[i].tokens) << where;
        // Each delta here must carry a weighted figure; the ASSERT stops before an empty one is
        // dereferenced.
        ASSERT_TRUE(actual[i].weightedTokens) << where;
        EXPECT_DOUBLE_EQ(*actual[i].weightedTokens, expected[i].weighted) << where;
    }
}

} // namespace

TEST(CodexRolloutTailTest, EventsOfLines)
{
    // A counter written as 12.0 or 1e1 counts as a whole number, while 12.5, negative, quoted or
    // Boolean counters do not, nor does a count whose cached input exceeds input or whose total
    // passes 64 bits. A timestamp may be up to five seconds past now, 16:00+08:00 is the pinned
    // 1,800,000,000, a numeric turn_id reads as no turn, and compacted and session_meta give an
    // empty Event rather than nothing.
    const struct
    {
        const char *name;
        std::string line;
        std::optional<Event> expected;
    } cases[] = {
        {"task start with turn", started(now - 1, "A"), Event {Kind::started, now - 1, "A", {}}},
        {"task complete without turn", ended(now - 1), Event {Kind::ended, now - 1, std::nullopt, {}}},
        {"turn aborted", ended(now - 1, "A", true), Event {Kind::ended, now - 1, "A", {}}},
        {"token count", tokenCount(now - 1, 1000, 200, 50), counters(now - 1, 1000, 200, 50)},
        {"whole fractions count", tokenCountText(now - 1, "12.0", "0", "1e1"), counters(now - 1, 12, 0, 10)},
        {"compacted", compacted(), Event {}},
        {"session meta", "{\"type\":\"session_meta\",\"payload\":{\"id\":\"x\"}}", Event {}},
        {"time without fraction",
         "{\"timestamp\":\"2027-01-15T16:00:00+08:00\",\"type\":\"event_msg\",\"payload\":"
         "{\"type\":\"task_started\",\"turn_id\":7}}",
         Event {Kind::started, 1'800'000'000.0, std::nullopt, {}}},
        {"five seconds ahead", started(now + 5), Event {Kind::started, now + 5, std::nullopt, {}}},
        {"six seconds ahead", started(now + 6), std::nullopt},
        {"time without zone",
         "{\"timestamp\":\"2027-01-15T00:00:00\",\"type\":\"event_msg\",\"payload\":"
         "{\"type\":\"task_started\"}}",
         std::nullopt},
        {"no time", "{\"type\":\"event_msg\",\"payload\":{\"type\":\"task_started\"}}", std::nullopt},
        {"other top-level type", "{\"type\":\"response_item\",\"payload\":{\"type\":\"task_started\"}}", std::nullopt},
        {"other payload type", eventLine(now, "{\"type\":\"agent_message\"}"), std::nullopt},
        {"payload not an object", eventLine(now, "\"task_started\""), std::nullopt},
        {"not JSON", "task_started", std::nullopt},
        {"not an object", "[{\"type\":\"compacted\"}]", std::nullopt},
        {"not UTF-8", "{\"type\":\"compacted\",\"x\":\"\xff\xfe\"}", std::nullopt},
        {"counter as text", tokenCountText(now, "\"12\"", "0", "1"), std::nullopt},
        {"counter as Boolean", tokenCountText(now, "true", "0", "1"), std::nullopt},
        {"fractional counter", tokenCountText(now, "12.5", "0", "1"), std::nullopt},
        {"negative counter", tokenCountText(now, "-1", "0", "1"), std::nullopt},
        {"counter of 2^63", tokenCountText(now, "9223372036854775808", "0", "1"), std::nullopt},
        {"cached above input", tokenCount(now, 10, 11, 1), std::nullopt},
        {"total beyond 64 bits", tokenCount(now, INT64_MAX, 0, 1), std::nullopt},
        {"missing counter",
         eventLine(now,
                   "{\"type\":\"token_count\",\"info\":{\"total_token_usage\":"
                   "{\"input_tokens\":1,\"cached_input_tokens\":0}}}"),
         std::nullopt},
        {"no usage yet", eventLine(now, "{\"type\":\"token_count\",\"info\":null}"), std::nullopt},
    };
    // event takes a line without its feed, so the helpers' trailing newline is cut first.
    for (const auto &c : cases) {
        std::string_view line = c.line;
        if (line.ends_with('\n'))
            line.remove_suffix(1);
        EXPECT_EQ(CodexRolloutTail::event(line, now), c.expected) << c.name;
    }
}

// Each sequence starts with a first read of `initial`, then appends and reads.
TEST(CodexRolloutTailTest, AppendedEventSequences)
{
    // What one step appends, the deltas its read must produce, and the running state after it.
    struct Step
    {
        std::string appended;
        std::vector<Delta> deltas;
        bool running;
    };
    // A whole count line that one sequence appends as its first 40 bytes and then the rest.
    const std::string halfLine = tokenCount(now, 1100, 250, 80);
    // In the first sequence the repeated count adds nothing, an end for turn B leaves turn A
    // running, and an end with no turn stops it; 1100,250,80 against 1000,200,50 is 50 more
    // uncached input plus 30 more output, 80 tokens.
    const struct
    {
        // A count that went down resets the baseline: after 900,200,60, the next 1000,200,70
        // counts 100 more uncached input plus 10 more output, 110 tokens; a count 600 seconds old
        // moves the baseline without a delta too.
        const char *name;
        std::string initial;
        bool runningAtFirst;
        std::vector<Step> steps;
    } sequences[] = {
        {"growth is a delta once; another turn's end is ignored",
         started(now - 30, "A") + tokenCount(now - 20, 1000, 200, 50),
         true,
         {{tokenCount(now - 1, 1100, 250, 80), {{80, 36.875}}, true},
          {tokenCount(now - 1, 1100, 250, 80), {}, true},
          {ended(now, "B"), {}, true},
          {ended(now), {}, false}}},
        {"an old count only moves the baseline",
         tokenCount(now - 700, 1000, 200, 50),
         false,
         {{tokenCount(now - 600, 1100, 250, 80), {}, false}, {tokenCount(now, 1200, 250, 100), {{120, 32.5}}, false}}},
        {"a count that went down only moves the baseline",
         tokenCount(now - 10, 1000, 200, 50),
         false,
         {{tokenCount(now - 5, 900, 200, 60), {}, false}, {tokenCount(now, 1000, 200, 70), {{110, 22.5}}, false}}},
        {"compacted starts a new baseline",
         tokenCount(now - 10, 1000, 200, 50),
         false,
         {{compacted() + tokenCount(now - 5, 1100, 250, 80), {}, false},
          {tokenCount(now, 1200, 250, 100), {{120, 32.5}}, false}}},
        {"session meta starts a new baseline",
         tokenCount(now - 10, 1000, 200, 50),
         false,
         {{"{\"type\":\"session_meta\",\"payload\":{}}\n" + tokenCount(now - 5, 1100, 250, 80), {}, false}}},
        {"no delta without a baseline", "", false, {{tokenCount(now - 5, 1100, 250, 80), {}, false}}},
        {"a count older than the last one is ignored",
         tokenCount(now - 10, 1000, 200, 50),
         false,
         {{tokenCount(now - 20, 900, 100, 40) + tokenCount(now, 1100, 250, 80), {{80, 36.875}}, false}}},
        {"an older start is ignored, an abort ends the turn",
         started(now - 10, "A"),
         true,
         {{started(now - 20, "B") + ended(now - 5, "B"), {}, true},
          {ended(now - 5, "A", true), {}, false},
          {started(now - 30), {}, false},
          {started(now - 5), {}, true}}},
        {"lines from the future are ignored", "", false, {{started(now + 6), {}, false}, {started(now + 5), {}, true}}},
        {"a line in two halves applies once complete",
         tokenCount(now - 10, 1000, 200, 50),
         false,
         {{halfLine.substr(0, 40), {}, false}, {halfLine.substr(40), {{80, 36.875}}, false}}},
        {"a last line without line feed waits",
         started(now - 10, "A").substr(0, started(now - 10, "A").size() - 1),
         false,
         {{"\n", {}, true}}},
    };
    // The steps of a sequence share one file and one Tail, so each read continues where the
    // previous one stopped.
    for (const auto &sequence : sequences) {
        RolloutFile file(sequence.initial);
        CodexRolloutTail::Tail tail = file.bootstrap();
        // The first read consumes all of initial, even a last line without a feed, which the final
        // sequence shows is kept and applied once its feed arrives.
        EXPECT_EQ(tail.offset, sequence.initial.size()) << sequence.name;
        EXPECT_EQ(tail.running, sequence.runningAtFirst) << sequence.name;
        for (size_t i = 0; i < sequence.steps.size(); ++i) {
            const std::string where = std::string(sequence.name) + ", step " + std::to_string(i + 1);
            file.append(sequence.steps[i].appended);
            expectDeltas(file.readAppend(tail), sequence.steps[i].deltas, where);
            EXPECT_EQ(tail.running, sequence.steps[i].running) << where;
            // The offset reaches the file's end after every read, even when only half a line has
            // arrived.
            EXPECT_EQ(tail.offset, file.size()) << where;
        }
    }
}

TEST(CodexRolloutTailTest, FirstReadTakesTheLastEightMebibytes)
{
    const std::string start = started(now - 10, "A");
    std::string content = start;
    // Filler lines of 1,024 bytes with their feed, appended while the whole stays within
    // maximumRead.
    std::string filler(1023, 'x');
    filler += '\n';
    while (content.size() + filler.size() <= CodexRolloutTail::maximumRead)
        content += filler;
    // One last line fills the rest, so the content is exactly maximumRead bytes and ends in a
    // feed.
    content += std::string(CodexRolloutTail::maximumRead - content.size() - 1, 'y') + "\n";
    ASSERT_EQ(content.size(), CodexRolloutTail::maximumRead);

    RolloutFile whole(content);
    const auto kept = whole.bootstrap();
    EXPECT_TRUE(kept.running) << "a file of exactly 8 MiB is read from its first line";
    EXPECT_EQ(kept.offset, CodexRolloutTail::maximumRead);

    // One byte in front means a read of the last maximumRead bytes begins at the started line, but
    // with no feed before it that line cannot be known whole, so it is dropped and the thread is
    // not running.
    RolloutFile longer("{" + content);
    const auto cut = longer.bootstrap();
    EXPECT_FALSE(cut.running) << "one byte more and the first line may be cut: it is dropped";
    EXPECT_EQ(cut.offset, CodexRolloutTail::maximumRead + 1);
    // The identity passed to bootstrap is kept in the Tail.
    EXPECT_EQ(cut.identity, (CodexRolloutTail::FileIdentity {1, 2}));
}

TEST(CodexRolloutTailTest, LinesOverTwoMebibytesAreDroppedWhole)
{
    RolloutFile file(tokenCount(now - 10, 1000, 200, 50));
    auto tail = file.bootstrap();
    // Exactly the limit is parsed, even across 32 chunks.
    file.append(paddedTo(tokenCount(now - 5, 1100, 250, 80), CodexRolloutTail::maximumLine));
    expectDeltas(file.readAppend(tail), {{80, 36.875}}, "a line of the limit");
    // One byte more is dropped, arriving in two reads; the short line after it counts.
    const std::string overlong = paddedTo(tokenCount(now - 4, 5000, 250, 80), CodexRolloutTail::maximumLine + 1);
    // 1,500,000 bytes is less than the whole line, so this read ends inside it.
    file.append(overlong.substr(0, 1'500'000));
    expectDeltas(file.readAppend(tail), {}, "the first part of an overlong line");
    // The rest of the overlong line is discarded up to its feed, so its 5000 input never counts;
    // 1200,250,100 against 1100,250,80 is 100 more uncached input plus 20 more output, 120 tokens.
    file.append(overlong.substr(1'500'000) + tokenCount(now, 1200, 250, 100));
    expectDeltas(file.readAppend(tail), {{120, 32.5}}, "the line after an overlong one");
    EXPECT_FALSE(tail.skippingLargeLine);
    EXPECT_TRUE(tail.partial.empty());
    EXPECT_LE(tail.partial.capacity(), CodexRolloutTail::chunkSize) << "a long line's buffer is given back";

    // A first read ending inside an overlong line skips the rest of it.
    RolloutFile unfinished(tokenCount(now - 10, 1000, 200, 50) + std::string(CodexRolloutTail::maximumLine + 1, ' '));
    // The first read ends inside a run of spaces longer than maximumLine, so the Tail starts in
    // skipping mode with nothing buffered.
    auto skipping = unfinished.bootstrap();
    EXPECT_TRUE(skipping.skippingLargeLine);
    EXPECT_TRUE(skipping.partial.empty());
    // The closing brace and feed end the skipped line, and the next count then compares with the
    // first read's baseline, giving 80 tokens.
    unfinished.append("}\n" + tokenCount(now, 1100, 250, 80));
    expectDeltas(unfinished.readAppend(skipping), {{80, 36.875}}, "after the skipped line");
}
