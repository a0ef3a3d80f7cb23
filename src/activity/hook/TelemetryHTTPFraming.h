#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The little HTTP/1.x that the telemetry receiver speaks: cutting one request
// at a time off the front of a connection's bytes (lengths, chunked bodies,
// pipelining, the keep-alive rule) and the short fixed answers. Plain C++ and
// free of sockets, so the receiver, the tests and the fuzzers share it.
namespace TelemetryHTTPFraming {

// The bytes before the first blank line.
inline constexpr size_t maximumHeaderBytes = 16384;
// A body after de-chunking, or a declared "content-length".
inline constexpr size_t maximumBodyBytes = 8388608;
// A chunk-size line still waiting for its line end (more is malformed).
inline constexpr size_t maximumChunkLineBytes = 1024;
inline constexpr size_t maximumChunkSizeCharacters = 8;
// The trailer section after the last chunk, without its closing empty line.
inline constexpr size_t maximumTrailerBytes = 16384;

struct Request final
{
    // The request line's pieces exactly as sent (the path is never interpreted).
    std::string method;
    std::string path;
    // For a chunked body, the chunk data without any framing.
    std::string body;
    bool closesConnection = false;
    // A content coding other than identity was declared.
    bool isCompressed = false;
    // The fields the receiver checks before it takes a body; absent when not sent.
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::optional<std::string> contentType;

    bool operator==(const Request &) const = default;
};

enum class Outcome { request, needMore, invalid, tooLarge };

struct Step final
{
    Outcome outcome = Outcome::needMore;
    // Set only when the outcome is `request`.
    Request request;

    bool operator==(const Step &) const = default;
};

// Looks at the bytes received so far on one connection. On a request, its
// bytes are removed from the front and what follows stays for the next call,
// so pipelined requests come out one per call; otherwise the buffer is left
// exactly as it was.
Step next(std::string &buffer);

// The first occurrence of `pattern` that begins at or after `from`; nothing
// without searching when the pattern is empty, `from` is negative or no
// occurrence could fit.
std::optional<size_t> find(std::string_view pattern, std::string_view bytes, std::ptrdiff_t from);

// The answer for a status such as "200 OK": a JSON "{}" body for 200, no body
// otherwise, and "Connection: close" or "keep-alive".
std::string response(std::string_view status, bool close);

// The same framing, remembering how far the request being received has been
// read: a request arriving a few bytes at a time is read once, not again from
// its first byte on every arrival. Gives exactly what next() gives.
class Framer final
{
public:
    // `bytes` must begin with the bytes given to the previous call (more may
    // follow). On a request, `consumed` is its length and the framer starts
    // over for the bytes after it; the caller drops those bytes itself.
    Step next(std::string_view bytes, size_t &consumed);
    void reset();
    // Memory held besides the caller's bytes: the chunk data gathered so far.
    size_t heldBytes() const { return m_body.capacity(); }

private:
    enum class Phase { header, lengthBody, chunkLine, chunkData, trailer };

    Step chunked(std::string_view bytes, size_t &consumed);
    Step finish(size_t end, size_t &consumed);

    Phase m_phase = Phase::header;
    // Where the next search for a line end or the blank line resumes.
    size_t m_scan = 0;
    Request m_request;
    size_t m_bodyStart = 0;
    size_t m_length = 0;
    // Start of the current chunk-size line, or of the current trailer line.
    size_t m_line = 0;
    size_t m_chunkData = 0;
    size_t m_chunkSize = 0;
    size_t m_trailerStart = 0;
    std::string m_body;
};

} // namespace TelemetryHTTPFraming
