// Transcript accounting of the hook mode: what a session's transcript gained
// since the previous event, folded into per-request maxima and weighted totals.
#include "activity/hook/ActivityJson.h"
#include "activity/hook/ClaudeActivityFiles.h"
#include "activity/hook/ClaudeActivityHook.h"
#include "platform/hook/PrivateFile.h"
#include "platform/hook/Rfc3339Seconds.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;
using Usage = ClaudeActivityHook::TranscriptUsage;

// Timestamp texts longer than this are refused unparsed.
constexpr size_t longestTimestamp = 80;

// A usage number: a whole JSON number from 0 to 1,000,000,000; a Boolean, a
// text or a fraction is no number.
std::optional<int64_t> token(const object &usage, std::string_view name)
{
    element value;
    if (usage.at_key(name).get(value) != simdjson::SUCCESS)
        return std::nullopt;
    double number = 0;
    switch (value.type()) {
    case element_type::INT64:
        number = static_cast<double>(value.get_int64().value_unsafe());
        break;
    case element_type::UINT64:
        number = static_cast<double>(value.get_uint64().value_unsafe());
        break;
    case element_type::DOUBLE:
        number = value.get_double().value_unsafe();
        break;
    default:
        return std::nullopt;
    }
    // A whole double such as 3.0 passes as 3; 3.5, -1 or 2e9 are refused.
    if (!std::isfinite(number) || number < 0 || number > ClaudeActivitySnapshot::maximumCounter
        || std::trunc(number) != number)
        return std::nullopt;
    return static_cast<int64_t>(number);
}

std::optional<std::string> keyOf(const object &from, std::string_view member, std::string_view prefix)
{
    std::string_view id;
    if (from.at_key(member).get_string().get(id) != simdjson::SUCCESS || id.empty()
        || id.size() > ClaudeActivityHook::maximumIdBytes)
        return std::nullopt;
    // The prefix keeps a message id and a request id with the same text apart after hashing.
    std::string text(prefix);
    text.append(id);
    return ClaudeActivityFiles::hash(text);
}

std::optional<Usage> usageOf(const element &root, double at)
{
    object line;
    object message;
    object usage;
    std::string_view type;
    std::string_view timestampText;
    // Only assistant lines with an object message.usage and a text timestamp carry usage.
    if (root.get_object().get(line) != simdjson::SUCCESS
        || line.at_key("type").get_string().get(type) != simdjson::SUCCESS || type != "assistant"
        || line.at_key("message").get_object().get(message) != simdjson::SUCCESS
        || message.at_key("usage").get_object().get(usage) != simdjson::SUCCESS
        || line.at_key("timestamp").get_string().get(timestampText) != simdjson::SUCCESS
        || timestampText.size() > longestTimestamp)
        return std::nullopt;
    const auto timestamp = Rfc3339::parseSeconds(timestampText);
    // A usage stamped further ahead of the event than `futureTolerance` is refused.
    if (!timestamp || *timestamp > at + ClaudeActivityHook::futureTolerance)
        return std::nullopt;

    Usage result;
    result.timestamp = *timestamp;
    result.messageKey = keyOf(message, "id", "message:");
    result.requestKey = keyOf(line, "requestId", "request:");
    // Either key alone is enough to match later lines of the same request.
    if (!result.messageKey && !result.requestKey)
        return std::nullopt;
    result.input = token(usage, "input_tokens");
    result.output = token(usage, "output_tokens");
    result.cacheCreation = token(usage, "cache_creation_input_tokens");
    result.cacheRead = token(usage, "cache_read_input_tokens");
    // Each counter stays absent when missing or invalid, but a line needs at least one.
    if (!result.input && !result.output && !result.cacheCreation && !result.cacheRead)
        return std::nullopt;
    return result;
}

int64_t tokenCount(const ClaudeActivityCounters &counters)
{
    // Cache reads are left out of the plain count; they only weigh in `weightedSize`.
    return counters.input + counters.output + counters.cacheCreation;
}

// Output counts fully; input and cache tokens by what they cost in comparison.
double weightedSize(const ClaudeActivityCounters &counters)
{
    // Input 1000, output 200, cache creation 400 and cache read 5000 weigh 200 + 200 + 100 + 100 =
    // 600, the same weights the telemetry parser uses.
    return static_cast<double>(counters.output) + 0.2 * static_cast<double>(counters.input)
        + 0.25 * static_cast<double>(counters.cacheCreation)
        + 0.02 * static_cast<double>(counters.cacheRead.value_or(0));
}

void raiseTo(int64_t &counter, int64_t value)
{
    counter = std::max(counter, value);
}

void eraseFromOrder(std::vector<std::string> &order, const std::string &key)
{
    std::erase(order, key);
}

std::optional<std::string> extensionOf(std::string_view path)
{
    // Only the last path component counts: "a.b/c" and "/x/.jsonl" have no extension, "/x/s.jsonl"
    // has "jsonl".
    const size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    return std::string(name.substr(dot + 1));
}

std::string identityOf(const struct stat &status)
{
    // Device and inode change when the transcript is replaced by another file, even under the same
    // path.
    return std::to_string(static_cast<unsigned long long>(status.st_dev)) + ":"
        + std::to_string(static_cast<unsigned long long>(status.st_ino));
}

void followFromEnd(ClaudeActivitySnapshot &snapshot, const std::string &identity, uint64_t size)
{
    // What the file held before is never counted; the totals stay.
    snapshot.transcriptIdentity = identity;
    snapshot.transcriptOffset = size;
    snapshot.discardingLine = false;
    // Request keys of the previous file are dropped so its requests cannot match the new file's
    // lines.
    snapshot.requests.clear();
    snapshot.requestOrder.clear();
    snapshot.requestAliases.clear();
}

// Accounts the complete lines of the chunk; returns how many bytes they took.
size_t consumeChunk(const char *chunk, size_t size, ClaudeActivitySnapshot &snapshot, double at)
{
    size_t position = 0;
    for (;;) {
        // Each line ends at its line feed; a trailing piece without one is left unconsumed and
        // read again next time.
        const auto *feed = static_cast<const char *>(std::memchr(chunk + position, '\n', size - position));
        if (!feed)
            break;
        const size_t length = static_cast<size_t>(feed - (chunk + position));
        // The first feed found while discarding ends the overlong line, whatever its length in
        // this chunk.
        if (snapshot.discardingLine) {
            // The tail of a line longer than any read.
            snapshot.discardingLine = false;
        } else if (length > 0 && length <= ClaudeActivityHook::longestTranscriptLine) {
            element root;
            // The chunk's own padding lies beyond every line: no copy needed.
            if (ActivityJson::parser().parse(chunk + position, length, false).get(root) == simdjson::SUCCESS) {
                if (const auto usage = usageOf(root, at))
                    ClaudeActivityHook::consumeUsage(*usage, snapshot);
            }
        }
        // Skips the line and its feed: for the chunk "ab\ncd" the position ends at 3 and "cd"
        // waits for its feed.
        position += length + 1;
    }
    // No feed in a full read means one line fills it, so the whole chunk is consumed and the rest
    // of that line discarded on later reads; a shorter chunk without a feed returns 0 and is read
    // again once more is written.
    if (position == 0 && size == ClaudeActivityHook::transcriptReadBytes) {
        snapshot.discardingLine = true;
        return size;
    }
    return position;
}

} // namespace

std::optional<Usage> ClaudeActivityHook::transcriptUsage(std::string_view line, double at)
{
    element root;
    // The true lets the parser copy the line into padded memory, since a caller's view carries no
    // padding of its own.
    if (ActivityJson::parser().parse(line.data(), line.size(), true).get(root) != simdjson::SUCCESS)
        return std::nullopt;
    return usageOf(root, at);
}

void ClaudeActivityHook::consumeUsage(const TranscriptUsage &usage, ClaudeActivitySnapshot &snapshot)
{
    auto &requests = snapshot.requests;
    auto &aliases = snapshot.requestAliases;
    const auto aliasOf = [&](const std::optional<std::string> &key) -> std::optional<std::string> {
        if (!key)
            return std::nullopt;
        const auto found = aliases.find(*key);
        return found == aliases.end() ? std::nullopt : std::optional(found->second);
    };
    const auto held = [&](const std::optional<std::string> &key) { return key && requests.contains(*key); };

    // The key the request's counters are kept under.
    std::string canonical;
    // Aliases win over held keys, and the request key over the message key; a request never seen
    // before is kept under its request key when it has one.
    if (const auto alias = aliasOf(usage.requestKey))
        canonical = *alias;
    else if (const auto messageAlias = aliasOf(usage.messageKey))
        canonical = *messageAlias;
    else if (held(usage.requestKey))
        canonical = *usage.requestKey;
    else if (held(usage.messageKey))
        canonical = *usage.messageKey;
    else
        canonical = usage.requestKey ? *usage.requestKey : *usage.messageKey;

    // A new request starts from zero counters.
    ClaudeActivityCounters previous;
    if (const auto found = requests.find(canonical); found != requests.end())
        previous = found->second;
    // Entries made for one id alone join the request once a line names both.
    for (const auto *key : {&usage.requestKey, &usage.messageKey}) {
        if (!*key || **key == canonical || !requests.contains(**key))
            continue;
        const ClaudeActivityCounters duplicate = requests.at(**key);
        requests.erase(**key);
        raiseTo(previous.input, duplicate.input);
        raiseTo(previous.output, duplicate.output);
        raiseTo(previous.cacheCreation, duplicate.cacheCreation);
        if (duplicate.cacheRead)
            previous.cacheRead = std::max(*duplicate.cacheRead, previous.cacheRead.value_or(0));
        eraseFromOrder(snapshot.requestOrder, **key);
    }

    // Lines of one request repeat or grow its usage, so each counter keeps its maximum: output 10
    // and then 25 for the same request adds 15.
    ClaudeActivityCounters next = previous;
    raiseTo(next.input, usage.input.value_or(0));
    raiseTo(next.output, usage.output.value_or(0));
    raiseTo(next.cacheCreation, usage.cacheCreation.value_or(0));
    if (usage.cacheRead)
        next.cacheRead = std::max(*usage.cacheRead, previous.cacheRead.value_or(0));

    // Never negative, since every counter of `next` is at least the one in `previous`; the weight
    // can grow while the count stays, through cache reads alone.
    const int64_t addedTokens = tokenCount(next) - tokenCount(previous);
    const double addedWeight = weightedSize(next) - weightedSize(previous);

    // A request seen again keeps its place in the order; only a new key is appended.
    if (!requests.contains(canonical))
        snapshot.requestOrder.push_back(canonical);
    requests[canonical] = next;
    // Every other key of this line now leads to the canonical one.
    for (const auto *key : {&usage.requestKey, &usage.messageKey}) {
        if (*key && **key != canonical)
            aliases[**key] = canonical;
    }
    // The oldest requests go first, with every alias to or from them; a later line of an evicted
    // request starts from zero and counts in full again.
    while (snapshot.requestOrder.size() > ClaudeActivitySnapshot::maximumRequests) {
        const std::string evicted = snapshot.requestOrder.front();
        snapshot.requestOrder.erase(snapshot.requestOrder.begin());
        requests.erase(evicted);
        std::erase_if(aliases, [&](const auto &alias) { return alias.first == evicted || alias.second == evicted; });
    }
    // After this clearing, a line naming only a non-canonical key no longer finds its request.
    if (aliases.size() > ClaudeActivitySnapshot::maximumRequests)
        aliases.clear();

    // Past a cap nothing more is counted, and the stored maxima keep the excess from counting later.
    const double weighted = snapshot.weightedTokens.value_or(0.0);
    if ((addedTokens > 0 || addedWeight > 0)
        && snapshot.totalTokens + addedTokens <= ClaudeActivitySnapshot::maximumTotal
        && weighted + addedWeight <= static_cast<double>(ClaudeActivitySnapshot::maximumTotal)) {
        snapshot.totalTokens += addedTokens;
        snapshot.weightedTokens = weighted + addedWeight;
        // The latest usage time wins, so an older line that raises the totals leaves tokenAt as it
        // is.
        snapshot.tokenAt = std::max(snapshot.tokenAt.value_or(0.0), usage.timestamp);
    }
}

void ClaudeActivityHook::updateUsage(const std::string &transcriptPath, ClaudeActivitySnapshot &snapshot, double at)
{
    // Only .jsonl transcripts are followed; any other path leaves the snapshot untouched.
    if (extensionOf(transcriptPath) != "jsonl")
        return;
    const auto status = ClaudeActivityFiles::regularFile(transcriptPath);
    if (!status || status->st_size < 0)
        return;
    const std::string identity = identityOf(*status);
    const auto size = static_cast<uint64_t>(status->st_size);
    // Another file, or one shorter than the consumed offset (5000 consumed, now 3000 bytes), is
    // followed from its current end, reading nothing this time.
    if (snapshot.transcriptIdentity != identity || snapshot.transcriptOffset > size) {
        followFromEnd(snapshot, identity, size);
        return;
    }
    // Nothing was appended since the last read.
    if (snapshot.transcriptOffset == size)
        return;

    try {
        const PrivateFile::Descriptor fd = PrivateFile::openForReading(transcriptPath);
        // The file must still be the one just examined.
        const struct stat opened = PrivateFile::statusOf(fd, transcriptPath);
        // Between the stat and the open the path may have been replaced or truncated; then this
        // event reads nothing.
        if (identityOf(opened) != identity || static_cast<uint64_t>(opened.st_size) <= snapshot.transcriptOffset)
            return;
        // What is there now, at most one read's worth: a short chunk is never taken for an overlong line.
        const size_t capacity = static_cast<size_t>(
            std::min<uint64_t>(transcriptReadBytes, static_cast<uint64_t>(opened.st_size) - snapshot.transcriptOffset));
        const auto buffer = std::unique_ptr<char[]>(new char[capacity + simdjson::SIMDJSON_PADDING]);
        // The padding is zeroed so simdjson can parse lines inside the buffer in place.
        std::memset(buffer.get() + capacity, 0, simdjson::SIMDJSON_PADDING);
        const size_t count = PrivateFile::readAt(fd, buffer.get(), capacity,
                                                 static_cast<off_t>(snapshot.transcriptOffset), transcriptPath);
        if (count == 0)
            return;
        // Only the bytes actually read are scanned, and the offset advances by what their complete
        // lines took.
        snapshot.transcriptOffset += consumeChunk(buffer.get(), count, snapshot, at);
    } catch (const std::system_error &) {
        // Unreadable now: the next event tries again from the same place.
    }
}
