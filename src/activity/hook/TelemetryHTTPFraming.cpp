/*
 * Cuts one HTTP/1.x request at a time off the front of a connection's bytes, and builds the short
 * fixed answers. Framer::next finds the blank line that ends the header block and parses that
 * block with readHeader into the pending Request and a BodyFraming. It then either waits for the
 * declared number of body bytes or hands over to chunked(), which walks the size lines, the chunk
 * data and the trailer section. finish() hands out the request, reports how many bytes it took and
 * resets the framer. Between calls the framer keeps offsets into the caller's bytes, so each call
 * must see the same prefix again, possibly longer.
 */
#include "activity/hook/TelemetryHTTPFraming.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace {

using TelemetryHTTPFraming::Outcome;
using TelemetryHTTPFraming::Request;
using TelemetryHTTPFraming::Step;

constexpr std::string_view lineEnd = "\r\n";
// The header block ends at the first occurrence of this, and the body begins four bytes after it.
constexpr std::string_view blankLine = "\r\n\r\n";

// UTF-8 with every invalid sequence (its longest valid beginning) replaced by U+FFFD.
std::string decoded(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            text += static_cast<char>(lead);
            ++i;
            continue;
        }
        size_t length = 0;
        // This is the allowed range for the first continuation byte; later continuations always
        // take 0x80 to 0xBF. The range is narrowed after E0, ED, F0 and F4 to exclude overlong
        // forms, surrogates and code points above U+10FFFF.
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        // A lead byte outside the three ranges (0x80 to 0xC1, or 0xF5 to 0xFF) keeps length 0 and
        // valid 0, so it is replaced on its own.
        size_t valid = length == 0 ? 0 : 1;
        // Counts the lead and each fitting continuation byte, stopping at a byte out of range or
        // at the end of input, so a sequence cut off at the end is replaced too.
        while (valid > 0 && valid < length && i + valid < bytes.size()) {
            const auto next = static_cast<unsigned char>(bytes[i + valid]);
            if (next < (valid == 1 ? low : 0x80) || next > (valid == 1 ? high : 0xBF))
                break;
            ++valid;
        }
        if (length != 0 && valid == length) {
            text.append(bytes.substr(i, length));
            i += length;
        } else {
            text += "\xEF\xBF\xBD";
            // Example: for E2 82 41, valid reaches 2, so one U+FFFD replaces E2 82 and 41 is read
            // next as ASCII.
            i += std::max<size_t>(valid, 1);
        }
    }
    return text;
}

// Space separators of every script, and the tab.
bool isWhiteSpace(char32_t c)
{
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F
        || c == 0x205F || c == 0x3000;
}

// The code point that ends at `end` in valid UTF-8, with its length.
std::pair<char32_t, size_t> lastCodePoint(std::string_view text, size_t end)
{
    // Steps back over continuation bytes to the lead byte; end must be above 0.
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    char32_t c = static_cast<unsigned char>(text[start]);
    const size_t length = end - start;
    if (length > 1) {
        // Keeps the lead's payload bits: 0xFF >> 3 = 0x1F for two bytes, 0x0F for three, 0x07 for
        // four. Example: C2 A0 gives (0x02 << 6) | 0x20 = 0xA0.
        c &= 0xFF >> (length + 1);
        for (size_t k = start + 1; k < end; ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[k]) & 0x3F);
    }
    return {c, length};
}

std::pair<char32_t, size_t> firstCodePoint(std::string_view text)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    // The lead byte alone gives the length, which is enough because the text has already passed
    // through decoded().
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    return lastCodePoint(text, length);
}

// Trims white space from both ends of valid UTF-8.
std::string_view trimmed(std::string_view text)
{
    // Whole code points are removed, so a three-byte U+3000 goes in one step.
    while (!text.empty()) {
        const auto [c, length] = firstCodePoint(text);
        if (!isWhiteSpace(c))
            break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        const auto [c, length] = lastCodePoint(text, text.size());
        if (!isWhiteSpace(c))
            break;
        text.remove_suffix(length);
    }
    return text;
}

// Field names and the words looked for in values are ASCII: only ASCII letters fold.
std::string lowercased(std::string_view text)
{
    std::string result(text);
    for (char &c : result)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return result;
}

// Cuts at each separator. With dropEmpty false, empty pieces are kept and at least one piece is
// returned, so "a\r\n\r\nb" gives "a", "" and "b".
std::vector<std::string_view> split(std::string_view text, std::string_view separator, bool dropEmpty)
{
    std::vector<std::string_view> pieces;
    while (true) {
        const size_t at = text.find(separator);
        const std::string_view piece = text.substr(0, at);
        if (!piece.empty() || !dropEmpty)
            pieces.push_back(piece);
        if (at == std::string_view::npos)
            return pieces;
        text.remove_prefix(at + separator.size());
    }
}

// An optional sign, then digits of the base and nothing else.
std::optional<int64_t> signedInteger(std::string_view text, int base)
{
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Refuses a bare sign, or a second sign as in "+-5".
    if (text.empty() || text[0] == '+' || text[0] == '-')
        return std::nullopt;
    uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    // The negative side allows one more, so "-9223372036854775808" is accepted and
    // "9223372036854775808" is not.
    if (magnitude > (negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX)))
        return std::nullopt;
    // 0 - magnitude wraps in unsigned arithmetic, and the conversion then gives the negative
    // value, including INT64_MIN.
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

bool contains(std::string_view text, std::string_view word)
{
    return text.find(word) != std::string_view::npos;
}

// How the body after a header block is framed.
struct BodyFraming
{
    // Chunked takes precedence over length. Length stays 0 when neither field is sent, which gives
    // an empty body.
    bool chunked = false;
    size_t length = 0;
};

// Reads the header block into `request`; `request` when the block is sound,
// else `invalid` or `tooLarge` (a declared length over the limit).
Outcome readHeader(std::string_view block, Request &request, BodyFraming &framing)
{
    // Decoding first lets trimming work on valid UTF-8; the method, path and field values are kept
    // in this decoded form.
    const std::string text = decoded(block);
    const std::vector<std::string_view> lines = split(text, lineEnd, false);
    // lines is never empty because empty pieces are kept. Runs of spaces are dropped, so "POST  /x
    // HTTP/1.1" still gives three pieces.
    const std::vector<std::string_view> pieces = split(lines.front(), " ", true);
    if (pieces.size() != 3 || !pieces[2].starts_with("HTTP/1."))
        return Outcome::invalid;
    // request is cleared only once the request line has passed.
    request = Request {};
    request.method = pieces[0];
    request.path = pieces[1];

    std::optional<std::string> transferEncoding, contentLength, connection, contentEncoding;
    // Field names match regardless of ASCII case, and a repeated field keeps its last value.
    // Fields not listed here are ignored.
    for (size_t i = 1; i < lines.size(); ++i) {
        const size_t colon = lines[i].find(':');
        if (colon == std::string_view::npos)
            return Outcome::invalid;
        const std::string name = lowercased(trimmed(lines[i].substr(0, colon)));
        std::string value(trimmed(lines[i].substr(colon + 1)));
        if (name == "transfer-encoding")
            transferEncoding = std::move(value);
        else if (name == "content-length")
            contentLength = std::move(value);
        else if (name == "connection")
            connection = std::move(value);
        else if (name == "content-encoding")
            contentEncoding = std::move(value);
        else if (name == "host")
            request.host = std::move(value);
        else if (name == "origin")
            request.origin = std::move(value);
        else if (name == "content-type")
            request.contentType = std::move(value);
    }

    framing = BodyFraming {};
    // "chunked" is looked for anywhere in the lowercased value, and it wins over content-length
    // when both are sent.
    if (transferEncoding && contains(lowercased(*transferEncoding), "chunked")) {
        framing.chunked = true;
    } else if (contentLength) {
        // Base 10 with an optional sign: "+5" gives 5 and "-0" gives 0, while "-1" and "5x" are
        // invalid.
        const std::optional<int64_t> length = signedInteger(*contentLength, 10);
        if (!length || *length < 0)
            return Outcome::invalid;
        // An oversized declared length is refused here, before any body byte is awaited.
        if (static_cast<uint64_t>(*length) > TelemetryHTTPFraming::maximumBodyBytes)
            return Outcome::tooLarge;
        framing.length = static_cast<size_t>(*length);
    }

    const std::string persistence = lowercased(connection.value_or(std::string()));
    // Example: HTTP/1.0 without a Connection field closes. HTTP/1.1 closes only when the value
    // contains "close".
    request.closesConnection
        = contains(persistence, "close") || (pieces[2] == "HTTP/1.0" && !contains(persistence, "keep-alive"));
    const std::string coding = lowercased(contentEncoding.value_or(std::string()));
    // Any coding other than identity, such as "gzip", marks the request compressed; an absent or
    // empty field does not.
    request.isCompressed = !coding.empty() && coding != "identity";
    return Outcome::request;
}

// The size of one chunk from its size line (extensions after ";" ignored).
std::optional<size_t> chunkSize(std::string_view line)
{
    const std::string text = decoded(line);
    const std::vector<std::string_view> pieces = split(text, ";", true);
    const std::string_view size = pieces.empty() ? std::string_view() : trimmed(pieces.front());
    // At most eight characters, sign included, so a size can be no more than 0xFFFFFFFF.
    if (size.empty() || size.size() > TelemetryHTTPFraming::maximumChunkSizeCharacters)
        return std::nullopt;
    const std::optional<int64_t> value = signedInteger(size, 16);
    // "-1" is invalid, while "+A" is read as 10.
    if (!value || *value < 0)
        return std::nullopt;
    return static_cast<size_t>(*value);
}

Step stepOf(Outcome outcome)
{
    return Step {outcome, {}};
}

} // namespace

std::optional<size_t> TelemetryHTTPFraming::find(std::string_view pattern, std::string_view bytes, std::ptrdiff_t from)
{
    // Example: "\r\n\r\n" in 10 bytes can begin at offset 6 at the latest, so a larger from
    // returns nothing without searching.
    if (pattern.empty() || from < 0 || bytes.size() < pattern.size()
        || static_cast<size_t>(from) > bytes.size() - pattern.size())
        return std::nullopt;
    const size_t at = bytes.find(pattern, static_cast<size_t>(from));
    if (at == std::string_view::npos)
        return std::nullopt;
    return at;
}

TelemetryHTTPFraming::Step TelemetryHTTPFraming::next(std::string &buffer)
{
    // A fresh framer reads the whole buffer on every call, so a partial request is parsed again
    // from its first byte each time.
    Framer framer;
    size_t consumed = 0;
    Step step = framer.next(buffer, consumed);
    if (step.outcome == Outcome::request)
        buffer.erase(0, consumed);
    return step;
}

std::string TelemetryHTTPFraming::response(std::string_view status, bool close)
{
    // Example: "404 Not Found" gets "Content-Length: 0", while any status beginning with "200"
    // gets the two-byte "{}".
    const std::string_view body = status.starts_with("200") ? "{}" : "";
    std::string answer;
    answer.reserve(128);
    answer.append("HTTP/1.1 ").append(status).append("\r\n");
    answer.append("Content-Type: application/json\r\n");
    answer.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    answer.append(close ? "Connection: close\r\n" : "Connection: keep-alive\r\n");
    answer.append("\r\n").append(body);
    return answer;
}

void TelemetryHTTPFraming::Framer::reset()
{
    // All offsets return to 0 because the caller's next bytes begin right after the finished
    // request.
    m_phase = Phase::header;
    m_scan = 0;
    m_request = Request {};
    m_bodyStart = m_length = m_line = m_chunkData = m_chunkSize = m_trailerStart = 0;
    // A large body's storage is not kept for the next request.
    std::string().swap(m_body);
}

TelemetryHTTPFraming::Step TelemetryHTTPFraming::Framer::next(std::string_view bytes, size_t &consumed)
{
    consumed = 0;
    if (m_phase == Phase::header) {
        // Resumes where the previous call stopped, so header bytes are not scanned twice.
        const std::optional<size_t> end = find(blankLine, bytes, static_cast<std::ptrdiff_t>(m_scan));
        if (!end) {
            // Without a blank line, everything received counts. Once the blank line is found, only
            // the header's own length is checked, so body bytes that have already arrived do not
            // count.
            if (bytes.size() > maximumHeaderBytes)
                return stepOf(Outcome::tooLarge);
            // Backs up three bytes so that a blank line split across arrivals is still found; with
            // 10 bytes, the next search starts at 7.
            m_scan = bytes.size() >= blankLine.size() ? bytes.size() - blankLine.size() + 1 : 0;
            return stepOf(Outcome::needMore);
        }
        if (*end > maximumHeaderBytes)
            return stepOf(Outcome::tooLarge);
        BodyFraming framing;
        // On invalid or tooLarge the phase stays header.
        const Outcome outcome = readHeader(bytes.substr(0, *end), m_request, framing);
        if (outcome != Outcome::request)
            return stepOf(outcome);
        m_bodyStart = *end + blankLine.size();
        if (framing.chunked) {
            m_phase = Phase::chunkLine;
            m_line = m_scan = m_bodyStart;
        } else {
            m_phase = Phase::lengthBody;
            m_length = framing.length;
        }
    }
    if (m_phase == Phase::lengthBody) {
        // Waits for the whole declared body; any bytes after it belong to the next request.
        if (bytes.size() < m_bodyStart + m_length)
            return stepOf(Outcome::needMore);
        m_request.body.assign(bytes.substr(m_bodyStart, m_length));
        return finish(m_bodyStart + m_length, consumed);
    }
    return chunked(bytes, consumed);
}

TelemetryHTTPFraming::Step TelemetryHTTPFraming::Framer::chunked(std::string_view bytes, size_t &consumed)
{
    // Each pass reads one size line, then waits for that chunk's data and the two bytes that
    // follow it.
    while (m_phase == Phase::chunkLine || m_phase == Phase::chunkData) {
        if (m_phase == Phase::chunkLine) {
            const std::optional<size_t> end = find(lineEnd, bytes, static_cast<std::ptrdiff_t>(m_scan));
            if (!end) {
                // A size line that has grown past maximumChunkLineBytes with no line end yet is
                // invalid.
                if (bytes.size() - m_line > maximumChunkLineBytes)
                    return stepOf(Outcome::invalid);
                // Backs up one byte so that a CR at the very end can pair with an LF that arrives
                // later, but never before the line start.
                m_scan = std::max(m_line, bytes.size() - 1);
                return stepOf(Outcome::needMore);
            }
            const std::optional<size_t> size = chunkSize(bytes.substr(m_line, *end - m_line));
            if (!size)
                return stepOf(Outcome::invalid);
            m_chunkData = *end + lineEnd.size();
            // A size of 0 is the last chunk, and the bytes after its line begin the trailer
            // section.
            if (*size == 0) {
                m_phase = Phase::trailer;
                m_trailerStart = m_line = m_scan = m_chunkData;
                break;
            }
            // The limit is checked against the data gathered so far when the size line is read, so
            // an oversized chunk is refused before its bytes arrive.
            if (m_body.size() + *size > maximumBodyBytes)
                return stepOf(Outcome::tooLarge);
            m_chunkSize = *size;
            m_phase = Phase::chunkData;
        }
        // The two bytes after the data end the chunk; they are not examined.
        if (bytes.size() < m_chunkData + m_chunkSize + lineEnd.size())
            return stepOf(Outcome::needMore);
        // The data is copied into m_body because the request keeps only chunk data, without
        // framing.
        m_body.append(bytes.substr(m_chunkData, m_chunkSize));
        m_line = m_scan = m_chunkData + m_chunkSize + lineEnd.size();
        m_phase = Phase::chunkLine;
    }

    while (true) {
        const std::optional<size_t> end = find(lineEnd, bytes, static_cast<std::ptrdiff_t>(m_scan));
        if (!end) {
            // Measured from the trailer start, so every trailer line so far counts against the
            // limit.
            if (bytes.size() - m_trailerStart > maximumTrailerBytes)
                return stepOf(Outcome::tooLarge);
            m_scan = std::max(m_line, bytes.size() - 1);
            return stepOf(Outcome::needMore);
        }
        // An empty line ends the request. For "0\r\n\r\n", it lies right at m_trailerStart.
        if (*end == m_line) {
            m_request.body = std::move(m_body);
            return finish(*end + lineEnd.size(), consumed);
        }
        // A trailer field, skipped unread.
        m_line = m_scan = *end + lineEnd.size();
    }
}

TelemetryHTTPFraming::Step TelemetryHTTPFraming::Framer::finish(size_t end, size_t &consumed)
{
    // consumed is the request's length in the caller's bytes. The request is moved out before
    // reset() clears the framer.
    consumed = end;
    Step step {Outcome::request, std::move(m_request)};
    reset();
    return step;
}
