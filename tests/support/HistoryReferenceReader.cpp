// The history readers as they stood before the streaming readers: copied
// unchanged but for names, so that the current readers can be held against
// them. The line splitter and the file listing, which did not change, are the
// program's own.
#include "support/HistoryReferenceReader.h"

#include "history/HistoryFileReader.h"
#include "history/HistoryJson.h"
#include "history/HistoryStorage.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <string_view>
#include <utility>

namespace HistoryReference {

using namespace HistoryJson;

namespace {

// Dates are read as milliseconds. date() refuses any magnitude above this constant, while exactly
// ±8.64e15 still passes.
constexpr double maximumDateMilliseconds = 8.64e15;
// Limits recursion in skipValue. It throws once a value sits more than this many levels deep, and
// the record readers count a record's own unknown member as level 1.
constexpr int maximumDepth = 64;

[[noreturn]] void fail(const char *what)
{
    // Every parse failure of the byte reader ends here. decodeUsageRecord and decodeResetRecord
    // let this error propagate, since they catch only EscapedKey.
    throw HistoryDecodingError(what);
}

// A key written with escapes: rare enough to leave to the document reader.
struct EscapedKey
{
};

// A forward-only cursor over one line's bytes. Each reading method skips leading whitespace,
// advances m_p past exactly what it read, and throws on malformed input, leaving m_p in the middle
// of a value. The record readers below build a fresh Reader per line and never touch one again
// after it throws.
class Reader final
{
public:
    // The view is not copied, so the bytes must outlive the Reader. Each record reader makes its
    // Reader from the line it was handed and drops it before returning.
    explicit Reader(QByteArrayView bytes) : m_p(bytes.data()), m_end(bytes.data() + bytes.size()) { }

    void skipSpace()
    {
        // Only the four JSON whitespace characters count; any other byte stops the skip.
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }
    bool atEnd()
    {
        // Whitespace after the last value is skipped first, so a line ending in spaces or "\r"
        // still counts as ended.
        skipSpace();
        return m_p == m_end;
    }
    char peek()
    {
        skipSpace();
        // At the end of input this returns '\0', which no caller expects. expect() then throws
        // "malformed JSON" and consume() returns false.
        return m_p < m_end ? *m_p : '\0';
    }
    void expect(char c)
    {
        if (peek() != c)
            fail("malformed JSON");
        ++m_p;
    }
    bool consume(char c)
    {
        // Like expect(), but it reports a mismatch instead of throwing. The list loops use it to
        // decide whether a comma, and so another element, follows.
        if (peek() != c)
            return false;
        ++m_p;
        return true;
    }

    // A key: the raw bytes when it holds no escape, which every known key satisfies.
    std::string_view key(QString &scratch)
    {
        expect('"');
        const char *start = m_p;
        // The scan stops at the closing quote, a backslash, a control character or the end,
        // whichever comes first.
        while (m_p < m_end && *m_p != '"' && *m_p != '\\' && static_cast<unsigned char>(*m_p) >= 0x20)
            ++m_p;
        // Fast path: the view points into the input bytes. Callers compare it at once against
        // known names and keep nothing of it.
        if (m_p < m_end && *m_p == '"') {
            const std::string_view result(start, m_p - start);
            ++m_p;
            expect(':');
            return result;
        }
        // A backslash in one of the record's own keys abandons the whole record by throwing
        // EscapedKey. The decode functions catch it and re-read the line with the document parser.
        if (m_p < m_end && *m_p == '\\' && !m_allowEscapedKeys)
            throw EscapedKey {};
        // Otherwise m_p moves back to the opening quote and string() decodes the key or rejects
        // it, for example for a control character or a missing closing quote. The empty view
        // returned matches no known field, so the value after it is skipped as unknown; the
        // callers here never read scratch.
        m_p = start - 1;
        scratch = string();
        expect(':');
        return {};
    }

    // Two paths. Escape-free text is converted straight from the input bytes through the cache;
    // text with escapes is first rebuilt as UTF-8 in a buffer and then decoded.
    QString string()
    {
        expect('"');
        const char *start = m_p;
        // Stays true only while every byte is below 0x80. cached() can then use the Latin-1
        // conversion, which gives the same text as UTF-8 for such bytes.
        bool plainAscii = true;
        while (m_p < m_end && *m_p != '"' && *m_p != '\\') {
            const auto c = static_cast<unsigned char>(*m_p);
            if (c < 0x20)
                fail("control character in string");
            if (c >= 0x80)
                plainAscii = false;
            ++m_p;
        }
        // The loop also stops at a backslash, so reaching the end here means no closing quote was
        // found.
        if (m_p >= m_end)
            fail("unterminated string");
        if (*m_p == '"') {
            const QByteArrayView raw(start, m_p - start);
            ++m_p;
            // Escape-free strings go through the per-thread cache, so a window id repeated on
            // every line is decoded once.
            return cached(raw, plainAscii);
        }
        // Escapes: assemble UTF-8 first, then decode once.
        QByteArray bytes(start, m_p - start);
        // Continues from the first backslash, copying plain bytes unchanged and expanding each
        // escape into UTF-8.
        while (m_p < m_end && *m_p != '"') {
            const auto c = static_cast<unsigned char>(*m_p);
            if (c < 0x20)
                fail("control character in string");
            if (c != '\\') {
                bytes.append(*m_p++);
                continue;
            }
            // A backslash as the last byte has no escape letter to read.
            if (++m_p >= m_end)
                fail("unterminated escape");
            const char e = *m_p++;
            switch (e) {
            case '"':
            case '\\':
            case '/':
                bytes.append(e);
                break;
            case 'b':
                bytes.append('\b');
                break;
            case 'f':
                bytes.append('\f');
                break;
            case 'n':
                bytes.append('\n');
                break;
            case 'r':
                bytes.append('\r');
                break;
            case 't':
                bytes.append('\t');
                break;
            case 'u': {
                char32_t code = hex4();
                if (code >= 0xD800 && code <= 0xDBFF && m_end - m_p >= 6 && m_p[0] == '\\' && m_p[1] == 'u') {
                    const char *save = m_p;
                    m_p += 2;
                    const char32_t low = hex4();
                    // If the second escape is not a low surrogate, m_p goes back to it so it is
                    // decoded on its own on the next pass.
                    if (low >= 0xDC00 && low <= 0xDFFF)
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    else
                        m_p = save;
                }
                if (code >= 0xD800 && code <= 0xDFFF)
                    code = 0xFFFD; // a lone surrogate, as the document reader takes it
                // One code point becomes its UTF-8 bytes here, so the whole buffer is decoded only
                // once at the end.
                const QString one = QString::fromUcs4(&code, 1);
                bytes.append(one.toUtf8());
                break;
            }
            default:
                fail("bad escape");
            }
        }
        if (m_p >= m_end)
            fail("unterminated string");
        ++m_p;
        // Escaped strings bypass the cache. utf8() still throws if the copied unescaped bytes are
        // invalid UTF-8.
        return utf8(bytes);
    }

    double number()
    {
        skipSpace();
        // The token is first scanned against the JSON grammar, so from_chars only ever sees a
        // well-formed number. In "01" the scan stops after the 0, leaving "1" for the caller's
        // next expect() to reject.
        const char *start = m_p;
        // JSON grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
        if (m_p < m_end && *m_p == '-')
            ++m_p;
        if (m_p >= m_end || !isDigit(*m_p))
            fail("not a number");
        if (*m_p == '0')
            ++m_p;
        else
            while (m_p < m_end && isDigit(*m_p))
                ++m_p;
        if (m_p < m_end && *m_p == '.') {
            ++m_p;
            if (m_p >= m_end || !isDigit(*m_p))
                fail("not a number");
            while (m_p < m_end && isDigit(*m_p))
                ++m_p;
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            if (m_p < m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (m_p >= m_end || !isDigit(*m_p))
                fail("not a number");
            while (m_p < m_end && isDigit(*m_p))
                ++m_p;
        }
        double value = 0.0;
        const auto result = std::from_chars(start, m_p, value);
        // from_chars reports out_of_range both for overflow and for underflow, so the token is
        // examined again to tell them apart.
        if (result.ec == std::errc::result_out_of_range) {
            // Overflow is not finite; underflow reads as zero like everywhere else.
            bool overflow = false;
            // Overflow needs a nonzero digit before the exponent and an exponent without a minus
            // sign. So "1e400" throws "number not finite", while "1e-400" reads as 0.0.
            for (const char *q = start; q < m_p && *q != 'e' && *q != 'E'; ++q)
                overflow = overflow || (isDigit(*q) && *q != '0');
            const char *exponent = static_cast<const char *>(std::memchr(start, 'e', m_p - start));
            if (!exponent)
                exponent = static_cast<const char *>(std::memchr(start, 'E', m_p - start));
            if (overflow && exponent && exponent[1] != '-')
                fail("number not finite");
            value = 0.0;
        } else if (result.ec != std::errc() || result.ptr != m_p) {
            fail("not a number");
        }
        return value;
    }

    // A UUID in its plain 36-character form, read without building a string.
    // False (nothing consumed) for any other form, which the caller then reads as text.
    bool plainUuid(QUuid &uuid)
    {
        skipSpace();
        // Needs 38 bytes: quotes at offsets 0 and 37 around 36 characters. A shorter or
        // differently shaped value is left untouched for the string path.
        if (m_end - m_p < 38 || m_p[0] != '"' || m_p[37] != '"')
            return false;
        const char *text = m_p + 1;
        uchar bytes[16];
        int n = 0;
        // Hyphens must sit at offsets 8, 13, 18 and 23. Every other step reads a two-digit pair
        // and skips its second digit through the extra ++i, giving 4+2+2+2+6 = 16 bytes in text
        // order.
        for (int i = 0; i < 36; ++i) {
            if (i == 8 || i == 13 || i == 18 || i == 23) {
                if (text[i] != '-')
                    return false;
                continue;
            }
            const int high = hexValue(text[i]);
            const int low = hexValue(text[i + 1]);
            if (high < 0 || low < 0)
                return false;
            bytes[n++] = static_cast<uchar>(high << 4 | low);
            ++i;
        }
        uuid = QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char *>(bytes), 16));
        // The cursor moves only on success. Every early return leaves m_p at the opening quote, so
        // the caller can read the same value as a string.
        m_p += 38;
        return true;
    }

    // Validates and skips any JSON value.
    void skipValue(int depth = 0)
    {
        // A skipped value is still fully validated, so a malformed unknown member rejects the
        // whole record.
        if (depth > maximumDepth)
            fail("nested too deep");
        const char c = peek();
        if (c == '"') {
            string();
        } else if (c == '{') {
            ++m_p;
            if (consume('}'))
                return;
            do {
                QString scratch;
                // Keys inside skipped values also go through key(). The record readers raise
                // m_allowEscapedKeys around this call, so an escaped key here is decoded rather
                // than thrown as EscapedKey.
                key(scratch);
                skipValue(depth + 1);
            } while (consume(','));
            expect('}');
        } else if (c == '[') {
            ++m_p;
            if (consume(']'))
                return;
            do
                skipValue(depth + 1);
            while (consume(','));
            expect(']');
        } else if (literal("true") || literal("false") || literal("null")) {
        } else {
            // Anything that is not a string, container or literal must be a number; number()
            // throws "not a number" on a stray character.
            number();
        }
    }

    bool literal(const char *word)
    {
        skipSpace();
        const size_t length = std::strlen(word);
        // Raw bytes are compared after whitespace, and the cursor moves past the word only on a
        // full match.
        if (static_cast<size_t>(m_end - m_p) >= length && std::memcmp(m_p, word, length) == 0) {
            m_p += length;
            return true;
        }
        return false;
    }

    // Checking for 'n' first avoids the memcmp for every value that cannot be null.
    bool null() { return peek() == 'n' && literal("null"); }
    // Unknown values may hold escaped keys; only the record's own keys matter.
    bool m_allowEscapedKeys = false;

private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        // -1 marks a non-hex character, which plainUuid takes as "not the plain form".
        return -1;
    }

    // Window ids and names repeat on every line of a file: share one QString
    // per text instead of allocating and decoding it again. One small cache
    // per thread, since range reads run on several threads at once.
    static QString cached(QByteArrayView raw, bool plainAscii)
    {
        // Pairs the raw bytes used as the lookup key with the text decoded from them.
        struct Entry
        {
            QByteArray raw;
            QString text;
        };
        // Eight entries per thread, so a lookup costs at most eight comparisons. Each thread's
        // range reads only ever touch their own entries.
        static thread_local Entry entries[8];
        static thread_local unsigned next = 0;
        // Texts over 512 bytes bypass the cache, so one long value cannot take a slot or cost a
        // long comparison.
        if (raw.size() > 512)
            return plainAscii ? QString::fromLatin1(raw) : utf8(raw);
        for (Entry &entry : entries) {
            // Entries are matched by size and then by bytes. A hit returns the QString decoded
            // earlier, which Qt shares implicitly rather than decoding again.
            if (entry.raw.size() == raw.size() && std::memcmp(entry.raw.constData(), raw.data(), raw.size()) == 0)
                return entry.text;
        }
        // Slots are replaced round-robin: the 10th miss, with next at 9, lands in slot 1. Because
        // 2^32 is a multiple of 8, the sequence stays round-robin when next wraps.
        Entry &slot = entries[next++ % 8];
        slot.text = plainAscii ? QString::fromLatin1(raw) : utf8(raw);
        slot.raw = raw.toByteArray();
        return slot.text;
    }

    char32_t hex4()
    {
        // Exactly four hex digits must remain. Each is consumed and shifted in, so "00e9" gives
        // 0xE9, and any other character throws "bad escape".
        if (m_end - m_p < 4)
            fail("bad escape");
        char32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *m_p++;
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= c - '0';
            else if (c >= 'a' && c <= 'f')
                value |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                value |= c - 'A' + 10;
            else
                fail("bad escape");
        }
        return value;
    }

    static QString utf8(QByteArrayView bytes)
    {
        // A stateless decoder makes each call stand alone. hasError() turns malformed UTF-8 into a
        // HistoryDecodingError instead of replacement characters.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(bytes);
        if (decoder.hasError())
            fail("invalid UTF-8");
        return text;
    }

    // m_end points one past the last byte. Every advance of m_p is checked against it first.
    const char *m_p;
    const char *m_end;
};

// Field readers: each refuses null for a required field and a wrong type.
struct Fields
{
    // Fields lives on the stack next to its Reader in each record reader and only adds type checks
    // before delegating.
    Reader &r;

    QString string()
    {
        // The type is judged by the first character, so a null or a number in a required text
        // field fails as "not a string".
        if (r.peek() != '"')
            fail("not a string");
        return r.string();
    }
    double number()
    {
        const char c = r.peek();
        // Only '-' or a digit can start a number, so null, strings and containers fail here before
        // any scanning.
        if (c != '-' && (c < '0' || c > '9'))
            fail("not a number");
        return r.number();
    }
    qint64 integer()
    {
        const double value = number();
        // The check is on the parsed value, so 3.0 and 3e0 both pass while 3.5 throws "not an
        // integer".
        if (std::trunc(value) != value)
            fail("not an integer");
        const auto cast = checkedIntegerCast<qint64>(value);
        if (!cast)
            fail("integer out of range");
        return *cast;
    }
    Date date()
    {
        const double milliseconds = number();
        // The range check is on the raw milliseconds, before Date is built.
        if (std::fabs(milliseconds) > maximumDateMilliseconds)
            fail("date out of range");
        return Date::fromMilliseconds(milliseconds);
    }
    std::optional<Date> optionalDate()
    {
        // Null is accepted only here and in optionalNumber. Any other non-number still fails in
        // number().
        if (r.null())
            return std::nullopt;
        return date();
    }
    std::optional<double> optionalNumber()
    {
        if (r.null())
            return std::nullopt;
        return number();
    }
    QUuid uuid()
    {
        QUuid fast;
        // If the fast path does not apply, the full string is decoded, escapes included, and
        // checked against the same 8-4-4-4-12 layout before QUuid::fromString.
        if (r.plainUuid(fast))
            return fast;
        const QString text = string();
        if (text.size() != 36)
            fail("not a UUID");
        for (qsizetype i = 0; i < 36; ++i) {
            const char16_t c = text.at(i).unicode();
            const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
            const bool ok = hyphen ? c == u'-'
                                   : ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'));
            if (!ok)
                fail("not a UUID");
        }
        return QUuid::fromString(text);
    }
    ProviderBrand provider()
    {
        // An unrecognised raw value is refused rather than mapped to a default.
        const auto value = providerBrandFromRawValue(string());
        if (!value)
            fail("unknown provider");
        return *value;
    }
};

// Reads one reset event object at the cursor and leaves the cursor just past its '}', ready for
// the caller's list loop.
HistoryResetEvent readEvent(Reader &r)
{
    Fields f {r};
    HistoryResetEvent event;
    // Bits 1 to 32 mark the six required keys, so 63 means all were seen. Optional keys set no bit
    // and stay empty when absent; a repeated key overwrites its field and sets the same bit again.
    unsigned seen = 0;
    r.expect('{');
    if (!r.consume('}')) {
        do {
            QString scratch;
            const std::string_view key = r.key(scratch);
            if (key == "id") {
                event.id = f.uuid();
                seen |= 1;
            } else if (key == "kind") {
                const auto kind = historyResetEventKindFromRawValue(f.string());
                if (!kind)
                    fail("unknown kind");
                event.kind = *kind;
                seen |= 2;
            } else if (key == "observedAt") {
                event.observedAt = f.date();
                seen |= 4;
            } else if (key == "previousObservedAt") {
                event.previousObservedAt = f.date();
                seen |= 8;
            } else if (key == "previousUsedPercent") {
                event.previousUsedPercent = f.number();
                seen |= 16;
            } else if (key == "usedPercent") {
                event.usedPercent = f.number();
                seen |= 32;
            } else if (key == "previousResetsAt") {
                event.previousResetsAt = f.optionalDate();
            } else if (key == "resetsAt") {
                event.resetsAt = f.optionalDate();
            } else {
                // For an unknown member, escaped keys are allowed while its value is skipped. The
                // previous setting is restored afterwards.
                const bool allowed = std::exchange(r.m_allowEscapedKeys, true);
                r.skipValue(1);
                r.m_allowEscapedKeys = allowed;
            }
        } while (r.consume(','));
        r.expect('}');
    }
    // An empty object "{}" leaves seen at 0 and fails here.
    if (seen != 63)
        fail("missing key");
    return event;
}

} // namespace

namespace {
// Declared here so the public decoders just below can call readers defined further down.
UsageHistoryRecord readUsageRecord(QByteArrayView json);
HistoryResetRecord readResetRecord(QByteArrayView json);
HistoryResetRecord resetRecordFromObject(const QJsonObject &object);
} // namespace

// The byte reader runs first. Only EscapedKey triggers the fallback, which re-parses the whole
// line as a QJsonObject. Any HistoryDecodingError propagates with no second attempt, and path,
// when given, records which decoder produced the result.
UsageHistoryRecord decodeUsageRecord(QByteArrayView json, DecodePath *path)
{
    if (path)
        *path = DecodePath::bytes;
    try {
        return readUsageRecord(json);
    } catch (const EscapedKey &) {
        if (path)
            *path = DecodePath::document;
        return usageRecordFromObject(HistoryJson::parseObject(json));
    }
}

// Same two-step decode as decodeUsageRecord, for reset records.
HistoryResetRecord decodeResetRecord(QByteArrayView json, DecodePath *path)
{
    if (path)
        *path = DecodePath::bytes;
    try {
        return readResetRecord(json);
    } catch (const EscapedKey &) {
        if (path)
            *path = DecodePath::document;
        return resetRecordFromObject(HistoryJson::parseObject(json));
    }
}

namespace {

// Follows readEvent's scheme with fourteen required keys in bits 0 to 13, so a complete record has
// seen equal to (1 << 14) - 1 = 16383. Unlike readEvent, it also requires that nothing but
// whitespace follows the object.
UsageHistoryRecord readUsageRecord(QByteArrayView json)
{
    Reader r(json);
    Fields f {r};
    UsageHistoryRecord record;
    unsigned seen = 0;
    r.expect('{');
    if (!r.consume('}')) {
        do {
            QString scratch;
            const std::string_view key = r.key(scratch);
            if (key == "id") {
                record.id = f.uuid();
                seen |= 1u << 0;
            } else if (key == "schemaVersion") {
                record.schemaVersion = f.integer();
                seen |= 1u << 1;
            } else if (key == "provider") {
                record.provider = f.provider();
                seen |= 1u << 2;
            } else if (key == "windowID") {
                record.windowID = f.string();
                seen |= 1u << 3;
            } else if (key == "windowName") {
                record.windowName = f.string();
                seen |= 1u << 4;
            } else if (key == "intervalStart") {
                record.intervalStart = f.date();
                seen |= 1u << 5;
            } else if (key == "intervalEnd") {
                record.intervalEnd = f.date();
                seen |= 1u << 6;
            } else if (key == "firstObservedAt") {
                record.firstObservedAt = f.date();
                seen |= 1u << 7;
            } else if (key == "lastObservedAt") {
                record.lastObservedAt = f.date();
                seen |= 1u << 8;
            } else if (key == "peakUsedPercent") {
                record.peakUsedPercent = f.number();
                seen |= 1u << 9;
            } else if (key == "lastUsedPercent") {
                record.lastUsedPercent = f.number();
                seen |= 1u << 10;
            } else if (key == "sampleCount") {
                record.sampleCount = f.integer();
                seen |= 1u << 11;
            } else if (key == "intervalMinutes") {
                record.intervalMinutes = f.integer();
                seen |= 1u << 12;
            } else if (key == "resetEvents") {
                // Checking with peek first gives a specific message before expect() would report
                // generic malformed JSON.
                if (r.peek() != '[')
                    fail("resetEvents: not an array");
                r.expect('[');
                // Clearing first makes a repeated resetEvents key replace the list rather than
                // extend it.
                record.resetEvents.clear();
                if (!r.consume(']')) {
                    do {
                        if (r.peek() != '{')
                            fail("resetEvents: not an object");
                        record.resetEvents.append(readEvent(r));
                    } while (r.consume(','));
                    r.expect(']');
                }
                seen |= 1u << 13;
            } else if (key == "resetsAt") {
                record.resetsAt = f.optionalDate();
            } else if (key == "durationSeconds") {
                record.durationSeconds = f.optionalNumber();
            } else if (key == "peakObservedAt") {
                record.peakObservedAt = f.optionalDate();
            } else {
                const bool allowed = std::exchange(r.m_allowEscapedKeys, true);
                r.skipValue(1);
                r.m_allowEscapedKeys = allowed;
            }
        } while (r.consume(','));
        r.expect('}');
    }
    // Trailing bytes are checked before missing keys, so "{} x" reports trailing bytes, not a
    // missing key.
    if (!r.atEnd())
        fail("trailing bytes");
    if (seen != (1u << 14) - 1)
        fail("missing key");
    return record;
}

// Same scheme with nine required keys in bits 0 to 8, so the full mask is 511.
HistoryResetRecord readResetRecord(QByteArrayView json)
{
    Reader r(json);
    Fields f {r};
    HistoryResetRecord record;
    unsigned seen = 0;
    r.expect('{');
    if (!r.consume('}')) {
        do {
            QString scratch;
            const std::string_view key = r.key(scratch);
            if (key == "id") {
                record.id = f.uuid();
                seen |= 1u << 0;
            } else if (key == "schemaVersion") {
                record.schemaVersion = f.integer();
                seen |= 1u << 1;
            } else if (key == "provider") {
                record.provider = f.provider();
                seen |= 1u << 2;
            } else if (key == "windowID") {
                record.windowID = f.string();
                seen |= 1u << 3;
            } else if (key == "windowName") {
                record.windowName = f.string();
                seen |= 1u << 4;
            } else if (key == "observedAt") {
                record.observedAt = f.date();
                seen |= 1u << 5;
            } else if (key == "previousObservedAt") {
                record.previousObservedAt = f.date();
                seen |= 1u << 6;
            } else if (key == "previousUsedPercent") {
                record.previousUsedPercent = f.number();
                seen |= 1u << 7;
            } else if (key == "usedPercent") {
                record.usedPercent = f.number();
                seen |= 1u << 8;
            } else if (key == "previousResetsAt") {
                record.previousResetsAt = f.optionalDate();
            } else if (key == "resetsAt") {
                record.resetsAt = f.optionalDate();
            } else if (key == "durationSeconds") {
                record.durationSeconds = f.optionalNumber();
            } else {
                const bool allowed = std::exchange(r.m_allowEscapedKeys, true);
                r.skipValue(1);
                r.m_allowEscapedKeys = allowed;
            }
        } while (r.consume(','));
        r.expect('}');
    }
    if (!r.atEnd())
        fail("trailing bytes");
    if (seen != (1u << 9) - 1)
        fail("missing key");
    return record;
}

} // namespace

namespace {

// The QJsonObject decoders of one record.

[[noreturn]] void failMember(const char *name, const char *what)
{
    // Messages take the form "name: what", for example "id: not a UUID".
    throw HistoryDecodingError(std::string(name) + ": " + what);
}

// Applies the same 8-4-4-4-12 check as Fields::uuid, but to a parsed value, so escapes are already
// resolved and null or numbers fail as "not a string".
QUuid uuidValue(const QJsonValue &value, const char *name)
{
    if (!value.isString())
        failMember(name, "not a string");
    const QString text = value.toString();
    if (text.size() != 36)
        failMember(name, "not a UUID");
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        const bool ok
            = hyphen ? c == u'-' : ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'));
        if (!ok)
            failMember(name, "not a UUID");
    }
    return QUuid::fromString(text);
}

QUuid requiredUuid(const QJsonObject &object, const char *name)
{
    return uuidValue(requiredValue(object, name), name);
}

ProviderBrand decodeProvider(const QJsonObject &object)
{
    const auto provider = providerBrandFromRawValue(requiredString(object, "provider"));
    if (!provider)
        throw HistoryDecodingError("provider: unknown value");
    return *provider;
}

// Keys are read in this fixed order, so when several are wrong the first in this order is
// reported. Members not named here are never examined.
HistoryResetEvent eventFromObject(const QJsonObject &object)
{
    HistoryResetEvent event;
    event.id = requiredUuid(object, "id");
    const auto kindValue = historyResetEventKindFromRawValue(requiredString(object, "kind"));
    if (!kindValue)
        throw HistoryDecodingError("kind: unknown value");
    event.kind = *kindValue;
    event.observedAt = requiredDate(object, "observedAt");
    event.previousObservedAt = requiredDate(object, "previousObservedAt");
    event.previousUsedPercent = requiredNumber(object, "previousUsedPercent");
    event.usedPercent = requiredNumber(object, "usedPercent");
    event.previousResetsAt = optionalDate(object, "previousResetsAt");
    event.resetsAt = optionalDate(object, "resetsAt");
    return event;
}

// Reset-record counterpart of usageRecordFromObject, reached only when a key needed escapes.
HistoryResetRecord resetRecordFromObject(const QJsonObject &object)
{
    HistoryResetRecord record;
    record.id = requiredUuid(object, "id");
    record.schemaVersion = requiredInteger(object, "schemaVersion");
    record.provider = decodeProvider(object);
    record.windowID = requiredString(object, "windowID");
    record.windowName = requiredString(object, "windowName");
    record.observedAt = requiredDate(object, "observedAt");
    record.previousObservedAt = requiredDate(object, "previousObservedAt");
    record.previousUsedPercent = requiredNumber(object, "previousUsedPercent");
    record.usedPercent = requiredNumber(object, "usedPercent");
    record.previousResetsAt = optionalDate(object, "previousResetsAt");
    record.resetsAt = optionalDate(object, "resetsAt");
    record.durationSeconds = optionalNumber(object, "durationSeconds");
    return record;
}

} // namespace

UsageHistoryRecord usageRecordFromObject(const QJsonObject &object)
{
    UsageHistoryRecord record;
    record.id = requiredUuid(object, "id");
    record.schemaVersion = requiredInteger(object, "schemaVersion");
    record.provider = decodeProvider(object);
    record.windowID = requiredString(object, "windowID");
    record.windowName = requiredString(object, "windowName");
    record.intervalStart = requiredDate(object, "intervalStart");
    record.intervalEnd = requiredDate(object, "intervalEnd");
    record.firstObservedAt = requiredDate(object, "firstObservedAt");
    record.lastObservedAt = requiredDate(object, "lastObservedAt");
    record.peakUsedPercent = requiredNumber(object, "peakUsedPercent");
    record.lastUsedPercent = requiredNumber(object, "lastUsedPercent");
    record.resetsAt = optionalDate(object, "resetsAt");
    record.durationSeconds = optionalNumber(object, "durationSeconds");
    // resetEvents is read after the scalar fields. An error there is reported only if everything
    // read before it was valid.
    const QJsonValue events = requiredValue(object, "resetEvents");
    if (!events.isArray())
        throw HistoryDecodingError("resetEvents: not an array");
    const QJsonArray array = events.toArray();
    // Every element has its slot reserved up front; each must be an object, or the whole record
    // fails.
    record.resetEvents.reserve(array.size());
    for (const QJsonValue &event : array) {
        if (!event.isObject())
            throw HistoryDecodingError("resetEvents: not an object");
        record.resetEvents.append(eventFromObject(event.toObject()));
    }
    record.sampleCount = requiredInteger(object, "sampleCount");
    record.intervalMinutes = requiredInteger(object, "intervalMinutes");
    record.peakObservedAt = optionalDate(object, "peakObservedAt");
    return record;
}

void streamRecords(const QString &path, const std::function<void(UsageHistoryRecord &&)> &consume)
{
    // Each line of one history file is decoded on its own. A line that fails to decode, or a
    // record isValidUsageRecord refuses, is dropped silently, so one bad line never ends the file.
    HistoryFileReader::forEachLine(path, HistoryFileReader::usageLineLimit, [&](QByteArrayView line) {
        UsageHistoryRecord record;
        try {
            // EscapedKey is handled inside decodeUsageRecord, so only HistoryDecodingError can
            // reach the catch below.
            record = decodeUsageRecord(line);
        } catch (const HistoryDecodingError &) {
            return;
        }
        if (isValidUsageRecord(record))
            consume(std::move(record));
    });
}

QList<UsageHistoryRecord> read(const QString &directory, Date start, Date end)
{
    // An invalid bound yields an empty list rather than an error.
    if (!isValidHistoryDate(start) || !isValidHistoryDate(end))
        return {};
    // Files are chosen by the month in their name: only months from start's month through end's
    // month are read. A name fileMonth cannot parse is skipped without being opened.
    const Date firstMonth = HistoryStorage::monthStart(start);
    const Date lastMonth = HistoryStorage::monthStart(end);
    QStringList paths;
    qint64 bytes = 0;
    for (const QString &path : HistoryFileReader::historyFiles(directory)) {
        const auto month = HistoryStorage::fileMonth(QFileInfo(path).fileName());
        if (!month || *month < firstMonth || *month > lastMonth)
            continue;
        paths.append(path);
        // File sizes are summed only to size the reservations below.
        bytes += QFileInfo(path).size();
    }
    QList<UsageHistoryRecord> result;
    QSet<QUuid> seen;
    // Records take about 420 bytes a line; reserving saves most regrowth.
    const qsizetype expected = static_cast<qsizetype>(std::min<qint64>(bytes / 420, 4'000'000));
    result.reserve(expected);
    seen.reserve(expected);
    for (const QString &path : std::as_const(paths)) {
        streamRecords(path, [&](UsageHistoryRecord &&record) {
            // Records that merely touch the range are kept: only an interval ending strictly
            // before start, or starting strictly after end, is dropped.
            if (record.intervalEnd < start || record.intervalStart > end)
                return;
            // The first record read with a given id wins, and later copies in later files are
            // dropped.
            if (seen.contains(record.id))
                return;
            seen.insert(record.id);
            result.append(std::move(record));
        });
    }
    // Files are written in this order, so the sort is usually a check.
    if (!std::is_sorted(result.begin(), result.end(), HistoryFileReader::recordOrder))
        std::stable_sort(result.begin(), result.end(), HistoryFileReader::recordOrder);
    return result;
}

void forEachArchivedRecord(const QString &directory, const std::function<void(UsageHistoryRecord &&)> &consume)
{
    // Reads every history file in listing order, with no month, range or id filtering.
    for (const QString &path : HistoryFileReader::historyFiles(directory))
        streamRecords(path, consume);
}

namespace {

// Bins at least this many seconds wide follow calendar days; narrower ones are fixed-width.
constexpr double dayBinThreshold = 86400.0;
// Seconds allowed between one interval's end and the next interval's start within a run.
constexpr double runIntervalGap = 1.0;
// Seconds allowed between one record's last observation and the next record's first within a run.
constexpr double runObservationGap = 300.0;
// How many recent ids each window remembers for the duplicate check in add().
constexpr std::size_t recentIDLimit = 128;

Date pointDate(const UsageHistoryRecord &record)
{
    // The instant that decides a record's bin: its peak observation when it has one, otherwise its
    // first.
    return record.peakObservedAt.value_or(record.firstObservedAt);
}

bool hasUsageDrop(const UsageHistoryRecord &record)
{
    return std::any_of(record.resetEvents.cbegin(), record.resetEvents.cend(),
                       [](const auto &event) { return event.kind == HistoryResetEvent::Kind::usageDrop; });
}

// A run breaks at a usage drop, at a gap between intervals or observations,
// and when the stream goes back in time.
bool continues(const UsageHistoryRecord &previous, const UsageHistoryRecord &record)
{
    // A usage drop on either side always ends the run, whatever the timing.
    if (hasUsageDrop(record) || hasUsageDrop(previous))
        return false;
    if (record.firstObservedAt < previous.lastObservedAt || record.intervalStart < previous.intervalStart)
        return false;
    // For example, with previous.intervalEnd at 10:05:00, an interval starting at 10:05:01
    // continues (a 1 s gap) but one starting at 10:05:02 does not.
    if (record.intervalStart.timeIntervalSince(previous.intervalEnd) > runIntervalGap)
        return false;
    // A first observation exactly 300 s after the previous last one still continues; 301 s breaks
    // the run.
    return record.firstObservedAt.timeIntervalSince(previous.lastObservedAt) <= runObservationGap;
}

QString windowKey(const UsageHistoryRecord &record)
{
    // Collectors are keyed on both provider and window id, so the same window id under two
    // providers is folded separately.
    return rawValue(record.provider) + QLatin1Char(':') + record.windowID;
}

} // namespace

namespace {

// The chart fold of the aggregation mode.
class OldAggregator final
{
public:
    // Records are fed through add() in file order and finish() is called at the end. Within each
    // window, consecutive records that share a bin and form a run are merged into one chart point.
    OldAggregator(Date start, Date end, double binSeconds, HistoryCalendar calendar);

    void add(const UsageHistoryRecord &record);
    QList<UsageHistoryRecord> finish();

private:
    // Per-window state of the fold.
    struct Collector
    {
        // The last record added for this window, merged or not, used for the run test.
        std::optional<UsageHistoryRecord> previous;
        // The merge still open for this window. It is appended to m_result when a record breaks
        // the run or changes bin.
        std::optional<UsageHistoryRecord> aggregate;
        // The bin of the open aggregate, compared against each new record's bin.
        std::optional<Date> bin;
        // The last recentIDLimit ids in arrival order; the oldest drops off the front.
        std::deque<QUuid> recentIDs;
    };

    std::optional<Date> binOf(Date point);

    Date m_start;
    Date m_end;
    double m_binSeconds;
    HistoryCalendar m_calendar;
    // The calendar day last looked up, reused while points stay inside it.
    std::optional<HistoryCalendar::Interval> m_lastDay;
    QHash<QString, Collector> m_collectors;
    QList<UsageHistoryRecord> m_result;
};

} // namespace

namespace {

// Ties go in opposite directions: equal peaks keep earlier as the peak source, while equal
// lastObservedAt picks newer as the latest.
UsageHistoryRecord oldMergeForChart(const UsageHistoryRecord &earlier, const UsageHistoryRecord &newer)
{
    const auto &peak = newer.peakUsedPercent > earlier.peakUsedPercent ? newer : earlier;
    const auto &latest = newer.lastObservedAt >= earlier.lastObservedAt ? newer : earlier;
    UsageHistoryRecord merged;
    merged.id = peak.id;
    merged.schemaVersion = peak.schemaVersion;
    merged.provider = peak.provider;
    merged.windowID = peak.windowID;
    merged.windowName = latest.windowName;
    merged.intervalStart = std::min(earlier.intervalStart, newer.intervalStart);
    merged.intervalEnd = std::max(earlier.intervalEnd, newer.intervalEnd);
    merged.firstObservedAt = std::min(earlier.firstObservedAt, newer.firstObservedAt);
    merged.lastObservedAt = std::max(earlier.lastObservedAt, newer.lastObservedAt);
    merged.peakUsedPercent = peak.peakUsedPercent;
    merged.lastUsedPercent = latest.lastUsedPercent;
    merged.resetsAt = latest.resetsAt;
    merged.durationSeconds = latest.durationSeconds;
    // Reset events are concatenated earlier first, so their order follows arrival.
    merged.resetEvents = earlier.resetEvents;
    merged.resetEvents.append(newer.resetEvents);
    merged.sampleCount = earlier.sampleCount + newer.sampleCount;
    merged.intervalMinutes = peak.intervalMinutes;
    // peakObservedAt is always filled, so the merged record later bins at its peak even if the
    // peak record had no peak time.
    merged.peakObservedAt = pointDate(peak);
    return merged;
}

OldAggregator::OldAggregator(Date start, Date end, double binSeconds, HistoryCalendar calendar)
    : m_start(start), m_end(end), m_binSeconds(binSeconds), m_calendar(std::move(calendar))
{
}

std::optional<Date> OldAggregator::binOf(Date point)
{
    if (m_binSeconds >= dayBinThreshold) {
        // Time-zone conversions are costly and records arrive in time order: reuse the last day.
        if (m_lastDay && !(point < m_lastDay->start) && point < m_lastDay->end)
            return m_lastDay->start;
        // If the calendar yields no day, the code falls through to fixed bins one day wide.
        if (const auto day = m_calendar.dayInterval(point)) {
            m_lastDay = day;
            return day->start;
        }
    }
    // Anchored at the range's start: a point before it falls into a bin that starts before it.
    const double width = std::min(m_binSeconds, dayBinThreshold);
    // For example, with start at 00:00 and 3600-second bins, 02:30 gives floor(9000 / 3600) = 2,
    // so its bin is 02:00. A point at 23:30 the day before gives floor(-0.5) = -1, so its bin is
    // 23:00.
    const double steps = std::floor(point.timeIntervalSince(m_start) / width);
    return m_start.addingSeconds(width * steps);
}

void OldAggregator::add(const UsageHistoryRecord &record)
{
    // Strict overlap, unlike read(): a record ending exactly at m_start is ignored.
    if (!(record.intervalEnd > m_start && record.intervalStart < m_end))
        return;
    Collector &collector = m_collectors[windowKey(record)];
    // A linear search over at most 128 ids. A duplicate arriving more than 128 records later in
    // its window is not caught.
    if (std::find(collector.recentIDs.cbegin(), collector.recentIDs.cend(), record.id) != collector.recentIDs.cend())
        return;
    collector.recentIDs.push_back(record.id);
    if (collector.recentIDs.size() > recentIDLimit)
        collector.recentIDs.pop_front();

    const auto bin = binOf(pointDate(record));
    // Continuity is tested against the previous raw record, not the merged aggregate, so the
    // timing gaps are measured between neighbours.
    const bool joins = collector.previous && continues(*collector.previous, record);
    if (collector.aggregate && collector.bin == bin && joins) {
        collector.aggregate = oldMergeForChart(*collector.aggregate, record);
    } else {
        if (collector.aggregate)
            m_result.append(std::move(*collector.aggregate));
        collector.aggregate = record;
        collector.bin = bin;
    }
    // This is updated even when a new aggregate starts, so the next record is judged against this
    // one.
    collector.previous = record;
}

QList<UsageHistoryRecord> OldAggregator::finish()
{
    for (auto &collector : m_collectors) {
        if (collector.aggregate)
            m_result.append(std::move(*collector.aggregate));
        collector.aggregate.reset();
    }
    // The collectors are emptied after their open aggregates are flushed, so no state from this
    // fold carries over.
    m_collectors.clear();
    // stable_sort keeps emission order among records that recordOrder ranks equal.
    std::stable_sort(m_result.begin(), m_result.end(), HistoryFileReader::recordOrder);
    return std::move(m_result);
}

} // namespace

QList<UsageHistoryRecord> readForChart(const QString &directory, Date start, Date end,
                                       std::optional<double> aggregationSeconds, const HistoryCalendar &calendar)
{
    // A missing, non-finite, zero or negative width means no aggregation: the plain range read is
    // used instead.
    if (!aggregationSeconds || !std::isfinite(*aggregationSeconds) || !(*aggregationSeconds > 0)) {
        // The range read takes records that only touch the range; a chart does not want them.
        QList<UsageHistoryRecord> records = read(directory, start, end);
        // read() keeps records that only touch the range. This strict overlap matches what
        // OldAggregator::add accepts.
        records.removeIf(
            [&](const auto &record) { return !(record.intervalEnd > start && record.intervalStart < end); });
        return records;
    }
    if (!isValidHistoryDate(start) || !isValidHistoryDate(end))
        return {};
    const Date firstMonth = HistoryStorage::monthStart(start);
    const Date lastMonth = HistoryStorage::monthStart(end);
    OldAggregator aggregator(start, end, *aggregationSeconds, calendar);
    for (const QString &path : HistoryFileReader::historyFiles(directory)) {
        const auto month = HistoryStorage::fileMonth(QFileInfo(path).fileName());
        if (!month || *month < firstMonth || *month > lastMonth)
            continue;
        // No id set spans files here. Duplicates are caught only by each window's last 128 ids in
        // add().
        streamRecords(path, [&](const UsageHistoryRecord &record) { aggregator.add(record); });
    }
    return aggregator.finish();
}

} // namespace HistoryReference
