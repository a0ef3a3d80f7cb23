/*
 * Tests the HTTP framing used by the telemetry receiver. `next` takes one request off the front of
 * a byte buffer and reports one of four outcomes: more bytes are needed, the request is too large,
 * it is invalid, or a request was found, in which case its bytes are removed. A shared table of
 * cases covers the request line, the 16,384-byte header limit, Content-Length and chunked bodies
 * up to 8 MiB, limits on chunk size lines and trailers, connection closing and content coding. The
 * same table is replayed prefix by prefix through the incremental Framer to check that it decides
 * exactly as the whole-buffer call does. Further tests cover pipelined requests, the substring
 * search and the fixed responses.
 */
#include "activity/hook/TelemetryHTTPFraming.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

using TelemetryHTTPFraming::Outcome;
using TelemetryHTTPFraming::Request;
using TelemetryHTTPFraming::Step;

// Builds a request to /v1/logs. Each field passed in must end with CRLF; the blank line is added
// here, and then the body follows.
std::string post(const std::string &fields, const std::string &body = {}, const std::string &version = "HTTP/1.1")
{
    return "POST /v1/logs " + version + "\r\n" + fields + "\r\n" + body;
}

// The chunked body text is appended as given, so each case writes its own size lines, chunk data
// and terminator.
std::string chunked(const std::string &chunks)
{
    return post("Transfer-Encoding: chunked\r\n", chunks);
}

// A header block of exactly `size` bytes before its blank line.
std::string headerOfSize(size_t size)
{
    // The filler brings the start up to exactly `size` bytes; the fill line's CRLF and the blank
    // line follow. `size` must not be smaller than the start.
    const std::string start = "GET / HTTP/1.1\r\nX-Fill: ";
    return start + std::string(size - start.size(), 'a') + "\r\n\r\n";
}

// An expected request to /v1/logs with no host, origin or content type set; `closes` and
// `compressed` give the expected framing flags.
Request request(std::string method, std::string body, bool closes = false, bool compressed = false)
{
    Request r;
    r.method = std::move(method);
    r.path = "/v1/logs";
    r.body = std::move(body);
    r.closesConnection = closes;
    r.isCompressed = compressed;
    return r;
}

struct Case
{
    const char *name;
    std::string input;
    Outcome outcome;
    // For a request: what it must hold and what stays in the buffer.
    std::optional<Request> expected = std::nullopt;
    // Defaults to empty, for a case whose request uses up the whole input.
    std::string rest = {};
};

std::vector<Case> cases()
{
    Request spaced = request("POST", "");
    Request fill = request("GET", "");
    fill.path = "/";
    Request get = fill;
    get.host = "x";
    Request withFields = request("POST", "abc");
    // The host field is sent in lower case, yet its value and those of Origin and Content-Type are
    // kept byte for byte.
    withFields.host = "127.0.0.1:47318";
    withFields.origin = "https://example.com";
    withFields.contentType = "application/json; charset=utf-8";
    Request replaced = request("POST", "");
    // The invalid path byte comes out as these replacement bytes.
    replaced.path = "/\xEF\xBF\xBD";

    // The limits are checked on both sides. Content-Length 8388608 (8 × 1024 × 1024) waits for its
    // body, while 8388609 is too large. A chunk size of hex 800000 equals 8388608. Size lines may
    // have up to eight digits, and a pending size line may reach 1,024 bytes but not 1,025.
    // Trailers pending past 16,384 bytes are too large.
    return {
        {"empty buffer", "", Outcome::needMore},
        {"request line and one line end", "POST / HTTP/1.1\r\n", Outcome::needMore},
        {"16,384 bytes without a blank line", std::string(16384, 'a'), Outcome::needMore},
        {"16,385 bytes without a blank line", std::string(16385, 'a'), Outcome::tooLarge},
        {"blank line at 16,384", headerOfSize(16384), Outcome::request, fill},
        {"blank line at 16,385", headerOfSize(16385), Outcome::tooLarge},
        {"runs of spaces in the request line", "  POST   /v1/logs   HTTP/1.1  \r\n\r\n", Outcome::request, spaced},
        {"two pieces", "POST HTTP/1.1\r\n\r\n", Outcome::invalid},
        {"a path with a space", "POST /v1/ logs HTTP/1.1\r\n\r\n", Outcome::invalid},
        {"HTTP/2", "POST /v1/logs HTTP/2\r\n\r\n", Outcome::invalid},
        {"lower-case version", "POST /v1/logs http/1.1\r\n\r\n", Outcome::invalid},
        {"another method, no body", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", Outcome::request, get},
        {"field name in capitals, space before the colon", post("CONTENT-LENGTH  :3\r\n", "abc"), Outcome::request,
         request("POST", "abc")},
        {"no space after the colon, no-break space before the value", post("Content-Length:\xC2\xA0 3\r\n", "abc"),
         Outcome::request, request("POST", "abc")},
        {"field line without a colon", post("Content-Length 3\r\n", "abc"), Outcome::invalid},
        {"a repeated field: the later one counts", post("Content-Length: 9\r\nContent-Length: 3\r\n", "abcdef"),
         Outcome::request, request("POST", "abc"), "def"},
        {"checked fields kept with their case",
         post("host: 127.0.0.1:47318\r\nOrigin: https://example.com\r\n"
              "Content-Type: application/json; charset=utf-8\r\nContent-Length: 3\r\n",
              "abc"),
         Outcome::request, withFields},
        {"invalid UTF-8 replaced", "POST /\xFF HTTP/1.1\r\n\r\n", Outcome::request, replaced},
        {"length over 8 MiB, no body yet", post("Content-Length: 8388609\r\n"), Outcome::tooLarge},
        {"length of 8 MiB waits for its body", post("Content-Length: 8388608\r\n", "abc"), Outcome::needMore},
        {"body still incomplete", post("Content-Length: 4\r\n", "abc"), Outcome::needMore},
        {"negative length", post("Content-Length: -1\r\n"), Outcome::invalid},
        {"length with trailing letters", post("Content-Length: 3a\r\n", "abc"), Outcome::invalid},
        {"hexadecimal length", post("Content-Length: 0x3\r\n", "abc"), Outcome::invalid},
        {"length beyond 64 bits", post("Content-Length: 99999999999999999999\r\n"), Outcome::invalid},
        {"empty length", post("Content-Length:\r\n"), Outcome::invalid},
        {"length with a plus sign", post("Content-Length: +3\r\n", "abc"), Outcome::request, request("POST", "abc")},
        {"one chunk and the last", chunked("5\r\nhello\r\n0\r\n\r\n"), Outcome::request, request("POST", "hello")},
        {"chunk extension ignored", chunked("5;name=value\r\nhello\r\n0\r\n\r\n"), Outcome::request,
         request("POST", "hello")},
        {"upper-case size", chunked("A\r\n0123456789\r\n0\r\n\r\n"), Outcome::request, request("POST", "0123456789")},
        {"size of nine digits", chunked("000000005\r\nhello\r\n0\r\n\r\n"), Outcome::invalid},
        {"size of eight digits", chunked("00000005\r\nhello\r\n0\r\n\r\n"), Outcome::request, request("POST", "hello")},
        {"empty size line", chunked("\r\nhello\r\n0\r\n\r\n"), Outcome::invalid},
        {"negative size", chunked("-5\r\nhello\r\n0\r\n\r\n"), Outcome::invalid},
        {"size that is not hexadecimal", chunked("5g\r\nhello\r\n0\r\n\r\n"), Outcome::invalid},
        {"any two bytes end chunk data", chunked("5\r\nhelloXY0\r\n\r\n"), Outcome::request, request("POST", "hello")},
        {"trailer fields skipped", chunked("5\r\nhello\r\n0\r\nX-Sum: 1\r\nX-Other: 2\r\n\r\nnext"), Outcome::request,
         request("POST", "hello"), "next"},
        {"size line of 1,024 bytes pending", chunked(std::string(1024, '1')), Outcome::needMore},
        {"size line of 1,025 bytes pending", chunked(std::string(1025, '1')), Outcome::invalid},
        {"chunk data incomplete", chunked("5\r\nhel"), Outcome::needMore},
        {"chunk line end incomplete", chunked("5\r\nhello\r"), Outcome::needMore},
        {"chunk of exactly 8 MiB waits for its data", chunked("800000\r\n" + std::string(10, 'x')), Outcome::needMore},
        {"chunk passing 8 MiB", chunked("800001\r\n"), Outcome::tooLarge},
        {"two chunks passing 8 MiB", chunked("1\r\nx\r\n800000\r\n"), Outcome::tooLarge},
        {"trailer pending 16,384 bytes", chunked("0\r\n" + std::string(16384, 't')), Outcome::needMore},
        {"trailer pending 16,385 bytes", chunked("0\r\n" + std::string(16385, 't')), Outcome::tooLarge},
        {"encoding without chunked uses the length", post("Transfer-Encoding: gzip\r\nContent-Length: 3\r\n", "abc"),
         Outcome::request, request("POST", "abc")},
        {"chunked in a list wins over the length",
         post("Transfer-Encoding: gzip, Chunked\r\nContent-Length: 3\r\n", "3\r\nabc\r\n0\r\n\r\n"), Outcome::request,
         request("POST", "abc")},
        {"HTTP/1.0 closes", post("", "", "HTTP/1.0"), Outcome::request, request("POST", "", true)},
        {"HTTP/1.0 kept alive", post("Connection: Keep-Alive\r\n", "", "HTTP/1.0"), Outcome::request,
         request("POST", "")},
        {"HTTP/1.1 asked to close", post("Connection: CLOSE\r\n"), Outcome::request, request("POST", "", true)},
        {"close in a list", post("Connection: keep-alive, close\r\n"), Outcome::request, request("POST", "", true)},
        {"HTTP/1.1 stays open", post(""), Outcome::request, request("POST", "")},
        {"gzip coding", post("Content-Encoding: gzip\r\n"), Outcome::request, request("POST", "", false, true)},
        {"identity in capitals", post("Content-Encoding: IDENTITY\r\n"), Outcome::request, request("POST", "")},
        {"empty coding", post("Content-Encoding:\r\n"), Outcome::request, request("POST", "")},
    };
}

// At most the first 80 bytes, for a failure message.
std::string_view printable(const std::string &bytes)
{
    return std::string_view(bytes).substr(0, 80);
}

} // namespace

TEST(TelemetryHTTPFramingTest, FramesEachCase)
{
    for (const Case &c : cases()) {
        std::string buffer = c.input;
        const Step step = TelemetryHTTPFraming::next(buffer);
        EXPECT_EQ(step.outcome, c.outcome) << c.name;
        // On any outcome other than a request, `next` must leave the buffer untouched, so a caller
        // can append more bytes and call again.
        if (c.outcome != Outcome::request) {
            EXPECT_EQ(buffer, c.input) << c.name << ": the buffer must stay as it was";
            continue;
        }
        if (c.expected) {
            EXPECT_EQ(step.request, *c.expected) << c.name << ": body " << printable(step.request.body);
        }
        // After a request, only the bytes following it stay in the buffer.
        EXPECT_EQ(buffer, c.rest) << c.name;
    }
}

TEST(TelemetryHTTPFramingTest, PipelinedRequestsComeOutOneAtATime)
{
    const std::string first = post("Content-Length: 3\r\n", "abc");
    const std::string second = chunked("2\r\nde\r\n0\r\n\r\n");
    std::string buffer = first + second;
    // Two requests in one buffer come out in order, each call removing only its own bytes. Once
    // the buffer is empty, `next` asks for more.
    EXPECT_EQ(TelemetryHTTPFraming::next(buffer).request.body, "abc");
    EXPECT_EQ(buffer, second);
    EXPECT_EQ(TelemetryHTTPFraming::next(buffer).request.body, "de");
    EXPECT_EQ(buffer, "");
    EXPECT_EQ(TelemetryHTTPFraming::next(buffer).outcome, Outcome::needMore);
}

// The receiver frames as bytes arrive; whatever the pieces, it must decide as
// the whole buffer would, at every length.
TEST(TelemetryHTTPFramingTest, FramingByteByByteAgreesWithTheWholeBuffer)
{
    for (const Case &c : cases()) {
        TelemetryHTTPFraming::Framer framer;
        // Inputs up to 2048 bytes are checked at every prefix; longer ones only at multiples of
        // 997 and at their full length, which keeps the number of checks small.
        const bool everyPrefix = c.input.size() <= 2048;
        Step step;
        size_t consumed = 0;
        for (size_t length = 0; length <= c.input.size(); ++length) {
            if (!everyPrefix && length != c.input.size() && length % 997 != 0)
                continue;
            const std::string_view prefix = std::string_view(c.input).substr(0, length);
            // The framer is given the whole growing prefix each time, and its step must equal a
            // fresh whole-buffer call on the same prefix.
            step = framer.next(prefix, consumed);
            std::string whole(prefix);
            const Step expected = TelemetryHTTPFraming::next(whole);
            ASSERT_EQ(step, expected) << c.name << " at " << length;
            if (step.outcome == Outcome::request) {
                // `consumed` must equal the bytes the whole-buffer call removed. For example, with
                // 16388 bytes and nothing left over, that is 16388. After the first request the
                // prefix loop stops.
                EXPECT_EQ(consumed, length - whole.size()) << c.name;
                break;
            }
        }
    }
}

TEST(TelemetryHTTPFramingTest, FindsPatternsFromAStart)
{
    struct FindCase
    {
        const char *name;
        std::string_view pattern;
        std::string_view bytes;
        std::ptrdiff_t from;
        std::optional<size_t> found;
    } finds[] = {
        {"first", "ab", "xxabab", 0, 2},
        {"past the first", "ab", "xxabab", 3, 4},
        {"at the start", "ab", "xxabab", 4, 4},
        {"too near the end", "ab", "xxabab", 5, std::nullopt},
        {"empty pattern", "", "xxabab", 0, std::nullopt},
        {"negative start", "ab", "xxabab", -1, std::nullopt},
        {"pattern longer than the bytes", "abc", "ab", 0, std::nullopt},
    };
    // `find` looks for the pattern at or after `from`. In "xxabab", a start of 3 skips the match
    // at 2 and finds 4, and from 5 only one byte remains. An empty pattern, a negative start, or a
    // pattern longer than the bytes gives nothing.
    for (const FindCase &f : finds)
        EXPECT_EQ(TelemetryHTTPFraming::find(f.pattern, f.bytes, f.from), f.found) << f.name;
}

TEST(TelemetryHTTPFramingTest, WritesTheFixedAnswers)
{
    // The 200 answer carries the two-byte body {} and keeps the connection open. The closing
    // answer declares length 0 and sends no body.
    EXPECT_EQ(TelemetryHTTPFraming::response("200 OK", false),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
              "Connection: keep-alive\r\n\r\n{}");
    EXPECT_EQ(TelemetryHTTPFraming::response("413 Payload Too Large", true),
              "HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json\r\nContent-Length: 0\r\n"
              "Connection: close\r\n\r\n");
}
