/*
 * Tests how transcript lines become token totals: transcriptUsage parses one JSONL line against a
 * fixed event time, consumeUsage folds the result into a ClaudeActivitySnapshot keyed by hashed
 * request and message ids, and updateUsage follows a file from where it stood and reads only whole
 * lines. The cases cover which lines count, how repeated figures for one request add only their
 * growth, how request and message ids join, eviction past 128 requests, the total cap, truncated
 * or replaced files, overlong lines, and which files are followed at all.
 */
#include "ActivityTestFiles.h"

#include "activity/hook/ClaudeActivityHook.h"

#include <gtest/gtest.h>

#include <ctime>

using ClaudeActivityHook::consumeUsage;
using ClaudeActivityHook::transcriptUsage;
using ClaudeActivityHook::updateUsage;

namespace {

// The event time of every case: the accounting takes it as a parameter.
constexpr double eventTime = 1'800'000'000.0;

// Formats seconds as UTC "YYYY-MM-DDTHH:MM:SS.mmmZ", rounding the fraction to the nearest
// millisecond; the whole seconds used here give ".000Z".
std::string timestampText(double seconds)
{
    const auto whole = static_cast<time_t>(seconds);
    tm parts {};
    ::gmtime_r(&whole, &parts);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    const int millis = static_cast<int>((seconds - static_cast<double>(whole)) * 1000 + 0.5);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03dZ", millis);
    return std::string(text) + fraction;
}

struct Line
{
    std::string requestId = "req_1";
    std::string messageId = "msg_1";
    std::string usage = "\"input_tokens\":100,\"output_tokens\":20";
    double at = eventTime - 10;
    std::string type = "assistant";

    std::string json() const
    {
        std::string text = "{\"type\":\"" + type + "\",\"timestamp\":\"" + timestampText(at) + "\"";
        if (!requestId.empty())
            text += ",\"requestId\":\"" + requestId + "\"";
        text += ",\"message\":{\"role\":\"assistant\",";
        if (!messageId.empty())
            text += "\"id\":\"" + messageId + "\",";
        return text + "\"usage\":{" + usage + "}}}";
    }
};

// Accounts one line the way the transcript reader does.
void consume(ClaudeActivitySnapshot &snapshot, const Line &line)
{
    // A line that parses to nothing leaves the snapshot untouched, as the file reader does.
    if (const auto usage = transcriptUsage(line.json(), eventTime))
        consumeUsage(*usage, snapshot);
}

// The "request:" and "message:" prefixes keep a request id and a message id with the same text
// apart once hashed.
std::string requestKey(const std::string &id)
{
    return ClaudeActivityFiles::hash("request:" + id);
}

std::string messageKey(const std::string &id)
{
    return ClaudeActivityFiles::hash("message:" + id);
}

// On a fresh file this first call only places the read offset at the file's end.
ClaudeActivitySnapshot followed(const std::string &path)
{
    ClaudeActivitySnapshot snapshot = validSnapshot(eventTime);
    updateUsage(path, snapshot, eventTime);
    return snapshot;
}

} // namespace

TEST(ClaudeTranscriptUsageTest, WhichLinesCount)
{
    const auto usageOnly = [](std::string usage) {
        Line line;
        line.usage = std::move(usage);
        return line;
    };
    Line future;
    future.at = eventTime + 3;
    Line nearFuture;
    nearFuture.at = eventTime + 2;
    Line user;
    user.type = "user";
    Line noIds;
    noIds.requestId.clear();
    noIds.messageId.clear();
    Line longId;
    longId.requestId = std::string(257, 'r');
    longId.messageId.clear();

    struct Case
    {
        const char *name;
        std::string json;
        int64_t tokens;
        double weight;
    } cases[] = {
        {"input and output", Line().json(), 120, 40},
        {"every kind",
         usageOnly("\"input_tokens\":10,\"output_tokens\":1,\"cache_creation_input_tokens\":4,"
                   "\"cache_read_input_tokens\":50")
             .json(),
         15, 1 + 2 + 1 + 1},
        {"3 s in the future", future.json(), 0, 0},
        {"2 s in the future", nearFuture.json(), 120, 40},
        {"not an assistant line", user.json(), 0, 0},
        {"no request or message id", noIds.json(), 0, 0},
        {"id over 256 bytes", longId.json(), 0, 0},
        {"no usage numbers", usageOnly("\"service_tier\":\"standard\"").json(), 0, 0},
        {"numbers as text", usageOnly("\"input_tokens\":\"100\",\"output_tokens\":\"20\"").json(), 0, 0},
        {"Booleans", usageOnly("\"input_tokens\":true").json(), 0, 0},
        {"fraction", usageOnly("\"output_tokens\":12.5").json(), 0, 0},
        {"whole number written with a fraction", usageOnly("\"output_tokens\":12.0").json(), 12, 12},
        {"exponent", usageOnly("\"output_tokens\":1e3").json(), 1000, 1000},
        {"negative", usageOnly("\"output_tokens\":-1").json(), 0, 0},
        {"minus zero is zero", usageOnly("\"output_tokens\":-0.0,\"input_tokens\":5").json(), 5, 1},
        {"over a billion counts as absent", usageOnly("\"input_tokens\":1000000001,\"output_tokens\":7").json(), 7, 7},
        {"exactly a billion", usageOnly("\"output_tokens\":1000000000").json(), 1'000'000'000, 1e9},
        {"bad time stamp",
         "{\"type\":\"assistant\",\"timestamp\":\"2026-12-14 10:00:00\",\"requestId\":\"r\","
         "\"message\":{\"usage\":{\"output_tokens\":5}}}",
         0, 0},
        {"time stamp without zone",
         "{\"type\":\"assistant\",\"timestamp\":\"2026-12-14T10:00:00\",\"requestId\":\"r\","
         "\"message\":{\"usage\":{\"output_tokens\":5}}}",
         0, 0},
        {"usage not an object",
         "{\"type\":\"assistant\",\"timestamp\":\"2026-12-14T10:00:00Z\",\"requestId\":\"r\","
         "\"message\":{\"usage\":[5]}}",
         0, 0},
    };
    // In "every kind", cache reads add no tokens (10 + 1 + 4 = 15) but one unit of weight each.
    // Ids over 256 bytes, non-numeric, negative or fractional counts, and times without "T" and
    // "Z" all count nothing; a count over a billion is taken as absent while the others on its
    // line still count.
    for (const Case &c : cases) {
        ClaudeActivitySnapshot snapshot = validSnapshot(eventTime);
        if (const auto usage = transcriptUsage(c.json, eventTime))
            consumeUsage(*usage, snapshot);
        EXPECT_EQ(snapshot.totalTokens, c.tokens) << c.name;
        EXPECT_DOUBLE_EQ(snapshot.weightedTokens.value_or(0), c.weight) << c.name;
    }
}

TEST(ClaudeTranscriptUsageTest, LinesOfOneRequestAddOnlyTheirGrowth)
{
    ClaudeActivitySnapshot snapshot = validSnapshot(eventTime);
    Line first;
    // The default line gives 120 tokens; the grown figure of the same request adds only 30 more
    // output tokens, reaching 150.
    consume(snapshot, first);
    EXPECT_EQ(snapshot.totalTokens, 120);
    Line grown = first;
    grown.usage = "\"input_tokens\":100,\"output_tokens\":50";
    grown.at = eventTime - 5;
    consume(snapshot, grown);
    // The time of the grown line stays as tokenAt, even though this older line was read after it.
    consume(snapshot, first); // an older figure of the same request lowers nothing
    EXPECT_EQ(snapshot.totalTokens, 150);
    EXPECT_DOUBLE_EQ(*snapshot.weightedTokens, 70);
    EXPECT_EQ(snapshot.tokenAt, eventTime - 5);
    EXPECT_EQ(snapshot.requests.size(), 1u);
    EXPECT_EQ(snapshot.requests.at(requestKey("req_1")), (ClaudeActivityCounters {100, 50, 0, std::nullopt}));
    EXPECT_EQ(snapshot.requestAliases.at(messageKey("msg_1")), requestKey("req_1"));
}

TEST(ClaudeTranscriptUsageTest, EntriesOfOneReplyJoinOnceALineNamesBoth)
{
    ClaudeActivitySnapshot snapshot = validSnapshot(eventTime);
    Line requestOnly;
    requestOnly.requestId = "R";
    requestOnly.messageId.clear();
    requestOnly.usage = "\"input_tokens\":10";
    Line messageOnly = requestOnly;
    messageOnly.requestId.clear();
    messageOnly.messageId = "M";
    Line both = requestOnly;
    both.messageId = "M";

    // Until one line names both ids, the request-only and message-only lines are separate entries,
    // each adding 10.
    consume(snapshot, requestOnly);
    consume(snapshot, messageOnly);
    EXPECT_EQ(snapshot.totalTokens, 20);
    // Naming both joins them into the request's entry and adds nothing, since its figure is no
    // larger; the message id becomes an alias of the request.
    consume(snapshot, both);
    EXPECT_EQ(snapshot.totalTokens, 20);
    ASSERT_EQ(snapshot.requests.size(), 1u);
    EXPECT_EQ(snapshot.requests.at(requestKey("R")).input, 10);
    EXPECT_EQ(snapshot.requestOrder, std::vector<std::string> {requestKey("R")});
    EXPECT_EQ(snapshot.requestAliases, (std::map<std::string, std::string> {{messageKey("M"), requestKey("R")}}));

    // Later lines naming only the message land on the same entry.
    Line laterMessage = messageOnly;
    laterMessage.usage = "\"input_tokens\":10,\"output_tokens\":5";
    // This line reaches the joined entry through the alias and adds only its growth: 5 output
    // tokens, making 25.
    consume(snapshot, laterMessage);
    EXPECT_EQ(snapshot.totalTokens, 25);
    EXPECT_EQ(snapshot.requests.size(), 1u);
}

TEST(ClaudeTranscriptUsageTest, OldestRequestIsEvictedWithItsAliases)
{
    ClaudeActivitySnapshot snapshot = validSnapshot(eventTime);
    // 129 distinct requests against a limit of 128: the oldest is evicted along with its alias,
    // while the totals keep all 129 × 120 tokens.
    for (int i = 0; i < 129; ++i) {
        Line line;
        line.requestId = "req_" + std::to_string(i);
        line.messageId = "msg_" + std::to_string(i);
        consume(snapshot, line);
    }
    EXPECT_EQ(snapshot.requests.size(), 128u);
    EXPECT_EQ(snapshot.requestOrder.size(), 128u);
    EXPECT_FALSE(snapshot.requests.contains(requestKey("req_0")));
    EXPECT_EQ(snapshot.requestOrder.front(), requestKey("req_1"));
    EXPECT_FALSE(snapshot.requestAliases.contains(messageKey("msg_0")));
    EXPECT_EQ(snapshot.requestAliases.size(), 128u);
    EXPECT_EQ(snapshot.totalTokens, 129 * 120);
    EXPECT_TRUE(snapshot.isValid());

    // More aliases than requests: the alias table starts over.
    for (int i = 0; i < 200; ++i) {
        Line messageOnly;
        messageOnly.requestId = "req_" + std::to_string(i % 128 + 1);
        messageOnly.messageId = "extra_" + std::to_string(i);
        consume(snapshot, messageOnly);
    }
    EXPECT_LE(snapshot.requestAliases.size(), 128u);
    EXPECT_TRUE(snapshot.isValid());
}

TEST(ClaudeTranscriptUsageTest, CacheReadsWeighButAreNoTokensAndCapsStopCounting)
{
    ClaudeActivitySnapshot snapshot = validSnapshot(eventTime);
    Line cacheRead;
    cacheRead.usage = "\"cache_read_input_tokens\":1000";
    // 1000 cache-read tokens add no tokens but weight 20, and still set tokenAt.
    consume(snapshot, cacheRead);
    EXPECT_EQ(snapshot.totalTokens, 0);
    EXPECT_DOUBLE_EQ(*snapshot.weightedTokens, 20);
    EXPECT_EQ(snapshot.tokenAt, cacheRead.at);

    ClaudeActivitySnapshot nearCap = validSnapshot(eventTime);
    nearCap.totalTokens = 999'999'999'990;
    Line twenty;
    twenty.usage = "\"output_tokens\":20";
    // 20 more would pass the total cap, so neither total nor weight moves and tokenAt stays unset.
    consume(nearCap, twenty);
    EXPECT_EQ(nearCap.totalTokens, 999'999'999'990);
    EXPECT_EQ(nearCap.weightedTokens, 0.0);
    EXPECT_FALSE(nearCap.tokenAt);
    // The figures are kept, so the excess never counts later either.
    EXPECT_EQ(nearCap.requests.at(requestKey("req_1")).output, 20);
}

TEST(ClaudeTranscriptUsageTest, FollowsTheTranscriptFromItsEnd)
{
    TemporaryFolder folder;
    const std::string path = folder.file("session.jsonl");
    writeFile(path, "");
    // truncate makes a 5,000,000-byte file without writing it; following begins at that end, so
    // nothing already in it is counted.
    ASSERT_EQ(::truncate(path.c_str(), 5'000'000), 0);

    ClaudeActivitySnapshot snapshot = followed(path);
    EXPECT_EQ(snapshot.transcriptOffset, 5'000'000u);
    EXPECT_EQ(snapshot.totalTokens, 0);
    ASSERT_TRUE(snapshot.transcriptIdentity);

    // A line is consumed only once its line feed arrives.
    const std::string line = Line().json();
    // Without its line feed the line stays unread, and the offset does not move.
    appendFile(path, line);
    updateUsage(path, snapshot, eventTime);
    EXPECT_EQ(snapshot.transcriptOffset, 5'000'000u);
    appendFile(path, "\n\n[1]\nnot json\n");
    updateUsage(path, snapshot, eventTime);
    // The 15 bytes are "\n", "\n", "[1]\n" and "not json\n"; the empty line, the array and the
    // non-JSON text are passed over without error.
    EXPECT_EQ(snapshot.transcriptOffset, 5'000'000u + line.size() + 15);
    EXPECT_EQ(snapshot.totalTokens, 120);
    updateUsage(path, snapshot, eventTime);
    EXPECT_EQ(snapshot.totalTokens, 120) << "nothing new";

    // Truncated below the offset: followed anew from its end, totals kept, requests forgotten.
    ASSERT_EQ(::truncate(path.c_str(), 100), 0);
    // Truncated below the offset: following restarts from the new end, the totals stay, and the
    // request and alias tables are cleared.
    updateUsage(path, snapshot, eventTime);
    EXPECT_EQ(snapshot.transcriptOffset, 100u);
    EXPECT_TRUE(snapshot.requests.empty());
    EXPECT_TRUE(snapshot.requestAliases.empty());
    EXPECT_EQ(snapshot.totalTokens, 120);

    // Replaced by another file: the same.
    appendFile(path, "\n" + Line().json() + "\n");
    const std::string replacement = folder.file("replacement.jsonl");
    writeFile(replacement, std::string(300, '\n'));
    // rename puts another file under the same path; its new identity is seen, and following starts
    // from its 300-byte end.
    ASSERT_EQ(::rename(replacement.c_str(), path.c_str()), 0);
    const auto identity = snapshot.transcriptIdentity;
    updateUsage(path, snapshot, eventTime);
    EXPECT_NE(snapshot.transcriptIdentity, identity);
    EXPECT_EQ(snapshot.transcriptOffset, 300u);
    EXPECT_EQ(snapshot.totalTokens, 120);
}

TEST(ClaudeTranscriptUsageTest, OverlongLinesAreSkippedToTheirEnd)
{
    TemporaryFolder folder;
    const std::string path = folder.file("session.jsonl");
    writeFile(path, "");
    ClaudeActivitySnapshot snapshot = followed(path);

    Line after;
    after.requestId = "after";
    // A 600000-byte line, a 2,500,000-byte line, then a normal line.
    appendFile(path, std::string(600'000, ' ') + "\n" + std::string(2'500'000, 'x') + "\n" + after.json() + "\n");
    updateUsage(path, snapshot, eventTime);
    // The first call stops just past the first line's feed, having skipped that line unparsed.
    EXPECT_EQ(snapshot.transcriptOffset, 600'001u) << "a line over 512 KiB is passed over unparsed";
    EXPECT_FALSE(snapshot.discardingLine);

    updateUsage(path, snapshot, eventTime);
    // While discardingLine is set, each call passes over 1,048,576 bytes of the long line,
    // counting nothing.
    EXPECT_EQ(snapshot.transcriptOffset, 600'001u + 1'048'576u);
    EXPECT_TRUE(snapshot.discardingLine);
    updateUsage(path, snapshot, eventTime);
    EXPECT_EQ(snapshot.transcriptOffset, 600'001u + 2 * 1'048'576u);
    EXPECT_TRUE(snapshot.discardingLine);
    EXPECT_EQ(snapshot.totalTokens, 0);

    // The third call reaches the long line's feed, clears discardingLine, and counts the line
    // after it.
    updateUsage(path, snapshot, eventTime);
    EXPECT_FALSE(snapshot.discardingLine);
    EXPECT_EQ(snapshot.transcriptOffset, 600'001u + 2'500'001u + after.json().size() + 1);
    EXPECT_EQ(snapshot.totalTokens, 120);
}

TEST(ClaudeTranscriptUsageTest, OnlyRegularJsonlFilesAreFollowed)
{
    TemporaryFolder folder;
    const std::string real = folder.file("session.jsonl");
    writeFile(real, Line().json() + "\n");
    ::symlink(real.c_str(), folder.file("link.jsonl").c_str());
    ::symlink(real.c_str(), folder.file("upper.JSONL").c_str());
    writeFile(folder.file("session.json"), "\n");
    writeFile(folder.file(".jsonl"), "\n");
    ::mkfifo(folder.file("fifo.jsonl").c_str(), 0600);
    // A symbolic link, an upper-case suffix, a .json file, a name that is only ".jsonl", a FIFO
    // and a missing file each leave the snapshot equal to a fresh one; only the regular file is
    // followed.
    for (const char *name : {"link.jsonl", "upper.JSONL", "session.json", ".jsonl", "fifo.jsonl", "missing.jsonl"}) {
        const ClaudeActivitySnapshot snapshot = followed(folder.file(name));
        EXPECT_EQ(snapshot, validSnapshot(eventTime)) << name;
    }
    EXPECT_TRUE(followed(real).transcriptIdentity);
}
