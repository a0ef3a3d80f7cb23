// The strict reader of one history line. The range reads decode hundreds of
// thousands of lines per month of one-minute history, so this reads the
// bytes directly instead of building a QJsonDocument first; it accepts and
// refuses exactly what the document-based decoders do.
#include "history/HistoryRecords.h"

#include "history/HistoryJson.h"

#include <QStringDecoder>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

namespace {

constexpr double maximumDateMilliseconds = 8.64e15;
constexpr int maximumDepth = 64;

[[noreturn]] void fail(const char *what)
{
    throw HistoryDecodingError(what);
}

// A key written with escapes: rare enough to leave to the document reader.
struct EscapedKey
{
};

class Reader final
{
public:
    explicit Reader(QByteArrayView bytes) : m_p(bytes.data()), m_end(bytes.data() + bytes.size()) { }

    void skipSpace()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }
    bool atEnd()
    {
        skipSpace();
        return m_p == m_end;
    }
    char peek()
    {
        skipSpace();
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
        while (m_p < m_end && *m_p != '"' && *m_p != '\\' && static_cast<unsigned char>(*m_p) >= 0x20)
            ++m_p;
        if (m_p < m_end && *m_p == '"') {
            const std::string_view result(start, m_p - start);
            ++m_p;
            expect(':');
            return result;
        }
        if (m_p < m_end && *m_p == '\\' && !m_allowEscapedKeys)
            throw EscapedKey {};
        m_p = start - 1;
        scratch = string();
        expect(':');
        return {};
    }

    QString string()
    {
        expect('"');
        const char *start = m_p;
        bool plainAscii = true;
        while (m_p < m_end && *m_p != '"' && *m_p != '\\') {
            const auto c = static_cast<unsigned char>(*m_p);
            if (c < 0x20)
                fail("control character in string");
            if (c >= 0x80)
                plainAscii = false;
            ++m_p;
        }
        if (m_p >= m_end)
            fail("unterminated string");
        if (*m_p == '"') {
            const QByteArrayView raw(start, m_p - start);
            ++m_p;
            return cached(raw, plainAscii);
        }
        // Escapes: assemble UTF-8 first, then decode once.
        QByteArray bytes(start, m_p - start);
        while (m_p < m_end && *m_p != '"') {
            const auto c = static_cast<unsigned char>(*m_p);
            if (c < 0x20)
                fail("control character in string");
            if (c != '\\') {
                bytes.append(*m_p++);
                continue;
            }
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
                    if (low >= 0xDC00 && low <= 0xDFFF)
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    else
                        m_p = save;
                }
                if (code >= 0xD800 && code <= 0xDFFF)
                    code = 0xFFFD; // a lone surrogate, as the document reader takes it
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
        return utf8(bytes);
    }

    double number()
    {
        skipSpace();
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
        if (result.ec == std::errc::result_out_of_range) {
            // Overflow is not finite; underflow reads as zero like everywhere else.
            bool overflow = false;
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
        if (m_end - m_p < 38 || m_p[0] != '"' || m_p[37] != '"')
            return false;
        const char *text = m_p + 1;
        uchar bytes[16];
        int n = 0;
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
        m_p += 38;
        return true;
    }

    // Validates and skips any JSON value.
    void skipValue(int depth = 0)
    {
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
            number();
        }
    }

    bool literal(const char *word)
    {
        skipSpace();
        const size_t length = std::strlen(word);
        if (static_cast<size_t>(m_end - m_p) >= length && std::memcmp(m_p, word, length) == 0) {
            m_p += length;
            return true;
        }
        return false;
    }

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
        return -1;
    }

    // Window ids and names repeat on every line of a file: share one QString
    // per text instead of allocating and decoding it again. One small cache
    // per thread, since range reads run on several threads at once.
    static QString cached(QByteArrayView raw, bool plainAscii)
    {
        struct Entry
        {
            QByteArray raw;
            QString text;
        };
        static thread_local Entry entries[8];
        static thread_local unsigned next = 0;
        if (raw.size() > 512)
            return plainAscii ? QString::fromLatin1(raw) : utf8(raw);
        for (Entry &entry : entries) {
            if (entry.raw.size() == raw.size() && std::memcmp(entry.raw.constData(), raw.data(), raw.size()) == 0)
                return entry.text;
        }
        Entry &slot = entries[next++ % 8];
        slot.text = plainAscii ? QString::fromLatin1(raw) : utf8(raw);
        slot.raw = raw.toByteArray();
        return slot.text;
    }

    char32_t hex4()
    {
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
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(bytes);
        if (decoder.hasError())
            fail("invalid UTF-8");
        return text;
    }

    const char *m_p;
    const char *m_end;
};

// Field readers: each refuses null for a required field and a wrong type.
struct Fields
{
    Reader &r;

    QString string()
    {
        if (r.peek() != '"')
            fail("not a string");
        return r.string();
    }
    double number()
    {
        const char c = r.peek();
        if (c != '-' && (c < '0' || c > '9'))
            fail("not a number");
        return r.number();
    }
    qint64 integer()
    {
        const double value = number();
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
        if (std::fabs(milliseconds) > maximumDateMilliseconds)
            fail("date out of range");
        return Date::fromMilliseconds(milliseconds);
    }
    std::optional<Date> optionalDate()
    {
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
    HistoryProvider provider()
    {
        const auto value = historyProviderFromRawValue(string());
        if (!value)
            fail("unknown provider");
        return *value;
    }
};

HistoryResetEvent readEvent(Reader &r)
{
    Fields f {r};
    HistoryResetEvent event;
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
                const bool allowed = std::exchange(r.m_allowEscapedKeys, true);
                r.skipValue(1);
                r.m_allowEscapedKeys = allowed;
            }
        } while (r.consume(','));
        r.expect('}');
    }
    if (seen != 63)
        fail("missing key");
    return event;
}

} // namespace

namespace {
UsageHistoryRecord readUsageRecord(QByteArrayView json);
HistoryResetRecord readResetRecord(QByteArrayView json);
} // namespace

UsageHistoryRecord UsageHistoryRecord::fromJson(QByteArrayView json)
{
    try {
        return readUsageRecord(json);
    } catch (const EscapedKey &) {
        return fromJson(HistoryJson::parseObject(json));
    }
}

HistoryResetRecord HistoryResetRecord::fromJson(QByteArrayView json)
{
    try {
        return readResetRecord(json);
    } catch (const EscapedKey &) {
        return fromJson(HistoryJson::parseObject(json));
    }
}

namespace {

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
                if (r.peek() != '[')
                    fail("resetEvents: not an array");
                r.expect('[');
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
    if (!r.atEnd())
        fail("trailing bytes");
    if (seen != (1u << 14) - 1)
        fail("missing key");
    return record;
}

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
