// The strict reader of one history line. The range reads decode hundreds of
// thousands of lines per month of one-minute history, so this reads the bytes
// directly and builds nothing it does not return. It follows the JSON grammar
// strictly and takes member names written with escapes like any other.
#include "history/HistoryRecordParser.h"

#include "platform/hook/UuidText.h"

#include <QStringDecoder>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the digit scanner reads bytes as little-endian words");

namespace {

constexpr double maximumDateMilliseconds = 8.64e15;
constexpr int maximumDepth = 64;

[[noreturn]] void fail(const char *what)
{
    throw HistoryDecodingError(what);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Hexadecimal digit values, -1 for any other byte: UUIDs mix digits and
// letters at random, which a chain of comparisons mispredicts.
constexpr auto hexDigits = [] {
    std::array<signed char, 256> table {};
    for (int c = 0; c < 256; ++c)
        table[c] = c >= '0' && c <= '9' ? c - '0'
            : c >= 'a' && c <= 'f'      ? c - 'a' + 10
            : c >= 'A' && c <= 'F'      ? c - 'A' + 10
                                        : -1;
    return table;
}();

int hexValue(char c)
{
    return hexDigits[static_cast<unsigned char>(c)];
}

// Bytes that end the plain part of a string or name: the quote, the backslash and control characters.
constexpr auto stringStops = [] {
    std::array<bool, 256> table {};
    for (int c = 0; c < 0x20; ++c)
        table[c] = true;
    table['"'] = true;
    table['\\'] = true;
    return table;
}();

// Whether the eight bytes (in memory order, little-endian) are all ASCII digits.
bool eightDigits(std::uint64_t chunk)
{
    return (((chunk & 0xF0F0F0F0F0F0F0F0) | (((chunk + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) >> 4))
            == 0x3333333333333333);
}

// The value of eight ASCII digits, the first one most significant.
std::uint32_t eightDigitValue(std::uint64_t chunk)
{
    constexpr std::uint64_t mask = 0x000000FF000000FF;
    constexpr std::uint64_t high = 0x000F424000000064; // 100 + (1000000ULL << 32)
    constexpr std::uint64_t low = 0x0000271000000001; // 1 + (10000ULL << 32)
    chunk -= 0x3030303030303030;
    chunk = (chunk * 10) + (chunk >> 8);
    return static_cast<std::uint32_t>((((chunk & mask) * high) + (((chunk >> 16) & mask) * low)) >> 32);
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Powers of ten that a double holds exactly.
constexpr double exactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

class Reader final
{
public:
    explicit Reader(QByteArrayView bytes) : m_p(bytes.data()), m_end(bytes.data() + bytes.size()) { }

    void skipSpace()
    {
        while (m_p < m_end && isSpace(*m_p))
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

    // A member name and its colon: the raw bytes when the name holds no
    // escape (as every name this program writes), else the name decoded into
    // `decoded`. Either way it is the name's text that counts, so a line means
    // the same whichever way its names are spelled.
    std::string_view key(std::string &decoded)
    {
        expect('"');
        const char *const start = m_p;
        const char *p = start;
        while (p < m_end && !stringStops[static_cast<unsigned char>(*p)])
            ++p;
        if (p < m_end && *p == '"') {
            const std::string_view result(start, p - start);
            m_p = p + 1;
            if (m_p < m_end && *m_p == ':')
                ++m_p;
            else
                expect(':');
            return result;
        }
        m_p = start - 1;
        const QByteArray text = string().toUtf8();
        decoded.assign(text.constData(), text.size());
        expect(':');
        return decoded;
    }

    QString string()
    {
        QString text;
        stringInto(text);
        return text;
    }

    // Reads a string into `target`; a text the target already shares is left as it is.
    void stringInto(QString &target)
    {
        expect('"');
        const char *start = m_p;
        bool plainAscii = true;
        const char *p = m_p;
        while (p < m_end && !stringStops[static_cast<unsigned char>(*p)]) {
            plainAscii = plainAscii && static_cast<unsigned char>(*p) < 0x80;
            ++p;
        }
        m_p = p;
        if (m_p < m_end && static_cast<unsigned char>(*m_p) < 0x20)
            fail("control character in string");
        if (m_p >= m_end)
            fail("unterminated string");
        if (*m_p == '"') {
            const QByteArrayView raw(start, m_p - start);
            ++m_p;
            assignCached(target, raw, plainAscii);
            return;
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
                    code = 0xFFFD; // a lone surrogate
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
        target = utf8(bytes);
    }

    // True when the next value is exactly the string `text` with no escape;
    // then it is consumed. Otherwise nothing is consumed.
    bool plainString(std::string_view text)
    {
        skipSpace();
        const auto length = static_cast<qsizetype>(text.size());
        if (m_end - m_p < length + 2 || m_p[0] != '"' || m_p[length + 1] != '"'
            || std::memcmp(m_p + 1, text.data(), text.size()) != 0)
            return false;
        m_p += length + 2;
        return true;
    }

    double number()
    {
        skipSpace();
        const char *const start = m_p;
        const char *p = m_p;
        const char *const end = m_end;
        // JSON grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
        // The digits are gathered on the way; most values (whole milliseconds,
        // percentages, counts) then convert exactly without a general parser.
        const bool negative = p < end && *p == '-';
        if (negative)
            ++p;
        if (p >= end || !isDigit(*p))
            fail("not a number");
        std::uint64_t mantissa = 0;
        int digits = 0; // significant digits in the mantissa, at most 19
        int scale = 0;
        bool exact = true;
        if (*p == '0') {
            ++p;
        } else {
            // Milliseconds since 1970 have thirteen digits: take eight at a time.
            while (end - p >= 8 && digits <= 11) {
                std::uint64_t chunk;
                std::memcpy(&chunk, p, 8);
                if (!eightDigits(chunk))
                    break;
                mantissa = mantissa * 100000000 + eightDigitValue(chunk);
                digits += 8;
                p += 8;
            }
            for (; p < end && isDigit(*p); ++p) {
                if (digits == 19) {
                    exact = false;
                    continue;
                }
                mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
                ++digits;
            }
        }
        if (p < end && *p == '.') {
            ++p;
            if (p >= end || !isDigit(*p))
                fail("not a number");
            for (; p < end && isDigit(*p); ++p) {
                if (digits == 19) {
                    exact = false;
                    continue;
                }
                mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
                digits += mantissa != 0;
                --scale;
            }
        }
        int exponent = 0;
        if (p < end && (*p == 'e' || *p == 'E')) {
            ++p;
            bool negativeExponent = false;
            if (p < end && (*p == '+' || *p == '-'))
                negativeExponent = *p++ == '-';
            if (p >= end || !isDigit(*p))
                fail("not a number");
            for (; p < end && isDigit(*p); ++p) {
                if (exponent < 100000)
                    exponent = exponent * 10 + (*p - '0');
            }
            if (negativeExponent)
                exponent = -exponent;
        }
        m_p = p;
        if (mantissa == 0 && exact)
            return negative ? -0.0 : 0.0;
        const int power = scale + exponent;
        if (exact && mantissa <= (std::uint64_t(1) << 53) && power >= -22 && power <= 22) {
            // Both factors are exact, so the one rounding step gives the correctly rounded value.
            const double value = power >= 0 ? static_cast<double>(mantissa) * exactPowersOfTen[power]
                                            : static_cast<double>(mantissa) / exactPowersOfTen[-power];
            return negative ? -value : value;
        }
        double value = 0.0;
        const auto result = std::from_chars(start, p, value);
        if (result.ec == std::errc::result_out_of_range) {
            // Too large for a double is refused: it is no number the program
            // wrote. Too small reads as zero like everywhere else.
            if (magnitudeAtLeastOne(start, p))
                fail("number not finite");
            return 0.0;
        }
        if (result.ec != std::errc() || result.ptr != p)
            fail("not a number");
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
            std::string decoded;
            do {
                key(decoded);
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

    // True when the bytes at the current position are exactly `text`; then they are consumed.
    template<std::size_t N> bool next(const char (&text)[N])
    {
        constexpr auto length = static_cast<qsizetype>(N - 1);
        if (m_end - m_p < length || std::memcmp(m_p, text, N - 1) != 0)
            return false;
        m_p += length;
        return true;
    }

    // Whether the rest of the line after the current position can hold no
    // further member called `name`: neither the name itself between quotes
    // nor any \u escape, the only way to spell one of our names differently.
    // Cheap and certain, whatever the line's shape.
    bool restCannotName(std::string_view quotedName) const
    {
        const std::string_view rest(m_p, m_end - m_p);
        if (rest.find(quotedName) != std::string_view::npos)
            return false;
        for (std::size_t at = rest.find('\\'); at != std::string_view::npos; at = rest.find('\\', at + 2)) {
            if (at + 1 < rest.size() && rest[at + 1] == 'u')
                return false;
        }
        return true;
    }

private:
    // Whether the number in [start, end) is at least 1 in magnitude, decided
    // from where its first non-zero digit stands.
    static bool magnitudeAtLeastOne(const char *start, const char *end)
    {
        const char *p = start;
        if (*p == '-')
            ++p;
        long long position = 0; // decimal exponent of the first non-zero digit
        bool found = false;
        long long integerDigits = 0;
        while (p < end && isDigit(*p)) {
            if (!found && *p != '0') {
                found = true;
                position = 0;
            }
            if (found)
                ++integerDigits;
            ++p;
        }
        if (found)
            position = integerDigits - 1;
        if (p < end && *p == '.') {
            ++p;
            long long fractionIndex = 0;
            while (p < end && isDigit(*p)) {
                ++fractionIndex;
                if (!found && *p != '0') {
                    found = true;
                    position = -fractionIndex;
                }
                ++p;
            }
        }
        if (!found)
            return false;
        long long exponent = 0;
        if (p < end && (*p == 'e' || *p == 'E')) {
            ++p;
            bool negativeExponent = false;
            if (p < end && (*p == '+' || *p == '-'))
                negativeExponent = *p++ == '-';
            while (p < end && isDigit(*p)) {
                if (exponent < 1'000'000'000)
                    exponent = exponent * 10 + (*p - '0');
                ++p;
            }
            if (negativeExponent)
                exponent = -exponent;
        }
        return position + exponent >= 0;
    }

    // Window ids and names repeat on every line of a file: share one QString
    // per text instead of allocating and decoding it again. One small cache
    // per thread, since range reads run on several threads at once.
    static void assignCached(QString &target, QByteArrayView raw, bool plainAscii)
    {
        struct Entry
        {
            QByteArray raw;
            QString text;
        };
        static thread_local Entry entries[8];
        static thread_local unsigned next = 0;
        if (raw.size() > 512) {
            target = plainAscii ? QString::fromLatin1(raw) : utf8(raw);
            return;
        }
        const QString *text = nullptr;
        for (const Entry &entry : entries) {
            if (entry.raw.size() == raw.size() && std::memcmp(entry.raw.constData(), raw.data(), raw.size()) == 0) {
                text = &entry.text;
                break;
            }
        }
        if (!text) {
            Entry &slot = entries[next++ % 8];
            slot.text = plainAscii ? QString::fromLatin1(raw) : utf8(raw);
            slot.raw = raw.toByteArray();
            text = &slot.text;
        }
        // The record being filled usually holds this very text from the line before.
        if (target.constData() != text->constData() || target.size() != text->size())
            target = *text;
    }

    char32_t hex4()
    {
        if (m_end - m_p < 4)
            fail("bad escape");
        char32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexValue(*m_p++);
            if (digit < 0)
                fail("bad escape");
            value = value << 4 | static_cast<char32_t>(digit);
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
    void text(QString &target)
    {
        if (r.peek() != '"')
            fail("not a string");
        r.stringInto(target);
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
        // Written with escapes: read as text, then held to the plain form.
        const QString text = string();
        if (!isUuidText(text.toUtf8().toStdString()))
            fail("not a UUID");
        return QUuid::fromString(text);
    }
    HistoryProvider provider()
    {
        if (r.plainString("codex"))
            return HistoryProvider::codex;
        if (r.plainString("claude"))
            return HistoryProvider::claude;
        const auto value = historyProviderFromRawValue(string());
        if (!value)
            fail("unknown provider");
        return *value;
    }
    HistoryResetEvent::Kind kind()
    {
        if (r.plainString("usageDrop"))
            return HistoryResetEvent::Kind::usageDrop;
        const auto value = historyResetEventKindFromRawValue(string());
        if (!value)
            fail("unknown kind");
        return *value;
    }
};

// The member names of the three objects, told apart by length first.
enum class Name {
    other,
    durationSeconds,
    firstObservedAt,
    id,
    intervalEnd,
    intervalMinutes,
    intervalStart,
    kind,
    lastObservedAt,
    lastUsedPercent,
    observedAt,
    peakObservedAt,
    peakUsedPercent,
    previousObservedAt,
    previousResetsAt,
    previousUsedPercent,
    provider,
    resetEvents,
    resetsAt,
    sampleCount,
    schemaVersion,
    usedPercent,
    windowID,
    windowName,
};

Name nameOf(std::string_view key)
{
    switch (key.size()) {
    case 2:
        return key == "id" ? Name::id : Name::other;
    case 4:
        return key == "kind" ? Name::kind : Name::other;
    case 8:
        if (key == "provider")
            return Name::provider;
        if (key == "windowID")
            return Name::windowID;
        return key == "resetsAt" ? Name::resetsAt : Name::other;
    case 10:
        if (key == "windowName")
            return Name::windowName;
        return key == "observedAt" ? Name::observedAt : Name::other;
    case 11:
        if (key == "intervalEnd")
            return Name::intervalEnd;
        if (key == "resetEvents")
            return Name::resetEvents;
        if (key == "sampleCount")
            return Name::sampleCount;
        return key == "usedPercent" ? Name::usedPercent : Name::other;
    case 13:
        if (key == "intervalStart")
            return Name::intervalStart;
        return key == "schemaVersion" ? Name::schemaVersion : Name::other;
    case 14:
        if (key == "lastObservedAt")
            return Name::lastObservedAt;
        return key == "peakObservedAt" ? Name::peakObservedAt : Name::other;
    case 15:
        switch (key[0]) {
        case 'd':
            return key == "durationSeconds" ? Name::durationSeconds : Name::other;
        case 'f':
            return key == "firstObservedAt" ? Name::firstObservedAt : Name::other;
        case 'i':
            return key == "intervalMinutes" ? Name::intervalMinutes : Name::other;
        case 'l':
            return key == "lastUsedPercent" ? Name::lastUsedPercent : Name::other;
        case 'p':
            return key == "peakUsedPercent" ? Name::peakUsedPercent : Name::other;
        default:
            return Name::other;
        }
    case 16:
        return key == "previousResetsAt" ? Name::previousResetsAt : Name::other;
    case 18:
        return key == "previousObservedAt" ? Name::previousObservedAt : Name::other;
    case 19:
        return key == "previousUsedPercent" ? Name::previousUsedPercent : Name::other;
    default:
        return Name::other;
    }
}

HistoryResetEvent readEvent(Reader &r, std::string &decoded)
{
    Fields f {r};
    HistoryResetEvent event;
    unsigned seen = 0;
    r.expect('{');
    if (!r.consume('}')) {
        do {
            switch (nameOf(r.key(decoded))) {
            case Name::id:
                event.id = f.uuid();
                seen |= 1;
                break;
            case Name::kind:
                event.kind = f.kind();
                seen |= 2;
                break;
            case Name::observedAt:
                event.observedAt = f.date();
                seen |= 4;
                break;
            case Name::previousObservedAt:
                event.previousObservedAt = f.date();
                seen |= 8;
                break;
            case Name::previousUsedPercent:
                event.previousUsedPercent = f.number();
                seen |= 16;
                break;
            case Name::usedPercent:
                event.usedPercent = f.number();
                seen |= 32;
                break;
            case Name::previousResetsAt:
                event.previousResetsAt = f.optionalDate();
                break;
            case Name::resetsAt:
                event.resetsAt = f.optionalDate();
                break;
            default:
                r.skipValue(1);
            }
        } while (r.consume(','));
        r.expect('}');
    }
    if (seen != 63)
        fail("missing key");
    return event;
}

// The events of a resetEvents array, its opening bracket already read; they replace those in `events`.
void readEvents(Reader &r, QList<HistoryResetEvent> &events, std::string &decoded)
{
    events.clear();
    if (r.consume(']'))
        return;
    do {
        if (r.peek() != '{')
            fail("resetEvents: not an object");
        events.append(readEvent(r, decoded));
    } while (r.consume(','));
    r.expect(']');
}

using HistoryRecordParser::Outcome;

// A line exactly as the writer lays it out: keys in ascending order, no
// spaces, optional fields present or left out but never null. Every such line
// reads here member by member in that order, without looking keys up. False,
// with `record` in no particular state, at the first byte that departs from
// that layout: the general reader below then reads the line from the start.
// What fails here fails there at the same member, so failing is as good as
// the general reader's own failure.
bool readWrittenLayout(QByteArrayView json, UsageHistoryRecord &record, const HistoryRecordParser::Span *span,
                       Outcome &outcome)
{
    Reader r(json);
    Fields f {r};
    const auto present = [&r] { return r.peek() != 'n'; }; // a null is left to the general reader
    if (!r.next("{"))
        return false;
    if (r.next("\"durationSeconds\":")) {
        if (!present())
            return false;
        record.durationSeconds = f.number();
        if (!r.next(","))
            return false;
    } else {
        record.durationSeconds.reset();
    }
    if (!r.next("\"firstObservedAt\":"))
        return false;
    record.firstObservedAt = f.date();
    if (!r.next(",\"id\":"))
        return false;
    record.id = f.uuid();
    if (!r.next(",\"intervalEnd\":"))
        return false;
    record.intervalEnd = f.date();
    if (span && record.intervalEnd < span->start && r.restCannotName("\"intervalEnd\"")) {
        outcome = Outcome::outside;
        return true;
    }
    if (!r.next(",\"intervalMinutes\":"))
        return false;
    record.intervalMinutes = f.integer();
    if (!r.next(",\"intervalStart\":"))
        return false;
    record.intervalStart = f.date();
    if (span && record.intervalStart > span->end && r.restCannotName("\"intervalStart\"")) {
        outcome = Outcome::outside;
        return true;
    }
    if (!r.next(",\"lastObservedAt\":"))
        return false;
    record.lastObservedAt = f.date();
    if (!r.next(",\"lastUsedPercent\":"))
        return false;
    record.lastUsedPercent = f.number();
    if (r.next(",\"peakObservedAt\":")) {
        if (!present())
            return false;
        record.peakObservedAt = f.date();
    } else {
        record.peakObservedAt.reset();
    }
    if (!r.next(",\"peakUsedPercent\":"))
        return false;
    record.peakUsedPercent = f.number();
    if (!r.next(",\"provider\":"))
        return false;
    record.provider = f.provider();
    if (!r.next(",\"resetEvents\":["))
        return false;
    std::string decoded;
    readEvents(r, record.resetEvents, decoded);
    if (r.next(",\"resetsAt\":")) {
        if (!present())
            return false;
        record.resetsAt = f.date();
    } else {
        record.resetsAt.reset();
    }
    if (!r.next(",\"sampleCount\":"))
        return false;
    record.sampleCount = f.integer();
    if (!r.next(",\"schemaVersion\":"))
        return false;
    record.schemaVersion = f.integer();
    if (!r.next(",\"windowID\":"))
        return false;
    f.text(record.windowID);
    if (!r.next(",\"windowName\":"))
        return false;
    f.text(record.windowName);
    if (!r.next("}"))
        return false;
    if (!r.atEnd())
        fail("trailing bytes");
    outcome = Outcome::decoded;
    return true;
}

// Reads the members of one object, handing each name to `member`, which
// reads the value; `member` returns false to stop at once (then so does this).
template<typename Member> bool readMembers(Reader &r, std::string &decoded, Member member)
{
    r.expect('{');
    if (r.consume('}'))
        return true;
    do {
        if (!member(nameOf(r.key(decoded))))
            return false;
    } while (r.consume(','));
    r.expect('}');
    return true;
}

// The members that usage and reset records share, read alike; the required
// ones mark the same five bits of `seen`. False for any other name.
template<typename Record> bool readSharedMember(Name name, Fields &f, Record &record, unsigned &seen)
{
    switch (name) {
    case Name::id:
        record.id = f.uuid();
        seen |= 1u << 0;
        return true;
    case Name::schemaVersion:
        record.schemaVersion = f.integer();
        seen |= 1u << 1;
        return true;
    case Name::provider:
        record.provider = f.provider();
        seen |= 1u << 2;
        return true;
    case Name::windowID:
        f.text(record.windowID);
        seen |= 1u << 3;
        return true;
    case Name::windowName:
        f.text(record.windowName);
        seen |= 1u << 4;
        return true;
    case Name::resetsAt:
        record.resetsAt = f.optionalDate();
        return true;
    case Name::durationSeconds:
        record.durationSeconds = f.optionalNumber();
        return true;
    default:
        return false;
    }
}

void finishObject(Reader &r, unsigned seen, unsigned required)
{
    if (!r.atEnd())
        fail("trailing bytes");
    if (seen != required)
        fail("missing key");
}

// Reads the usage record; with a span, stops early at a line that lies outside it (see decodeUsageLine).
HistoryRecordParser::Outcome readUsageRecord(QByteArrayView json, UsageHistoryRecord &record,
                                             const HistoryRecordParser::Span *span)
{
    Outcome outcome;
    if (readWrittenLayout(json, record, span, outcome))
        return outcome;
    Reader r(json);
    Fields f {r};
    std::string decoded;
    unsigned seen = 0;
    record.resetsAt.reset();
    record.durationSeconds.reset();
    record.peakObservedAt.reset();
    record.resetEvents.clear();
    const bool whole = readMembers(r, decoded, [&](Name name) {
        if (readSharedMember(name, f, record, seen))
            return true;
        switch (name) {
        case Name::intervalStart:
            record.intervalStart = f.date();
            seen |= 1u << 5;
            // Whatever else the line holds, only a later intervalStart could bring it back into the span.
            return !(span && record.intervalStart > span->end && r.restCannotName("\"intervalStart\""));
        case Name::intervalEnd:
            record.intervalEnd = f.date();
            seen |= 1u << 6;
            return !(span && record.intervalEnd < span->start && r.restCannotName("\"intervalEnd\""));
        case Name::firstObservedAt:
            record.firstObservedAt = f.date();
            seen |= 1u << 7;
            return true;
        case Name::lastObservedAt:
            record.lastObservedAt = f.date();
            seen |= 1u << 8;
            return true;
        case Name::peakUsedPercent:
            record.peakUsedPercent = f.number();
            seen |= 1u << 9;
            return true;
        case Name::lastUsedPercent:
            record.lastUsedPercent = f.number();
            seen |= 1u << 10;
            return true;
        case Name::sampleCount:
            record.sampleCount = f.integer();
            seen |= 1u << 11;
            return true;
        case Name::intervalMinutes:
            record.intervalMinutes = f.integer();
            seen |= 1u << 12;
            return true;
        case Name::resetEvents:
            if (r.peek() != '[')
                fail("resetEvents: not an array");
            r.expect('[');
            readEvents(r, record.resetEvents, decoded);
            seen |= 1u << 13;
            return true;
        case Name::peakObservedAt:
            record.peakObservedAt = f.optionalDate();
            return true;
        default:
            r.skipValue(1);
            return true;
        }
    });
    if (!whole)
        return Outcome::outside;
    finishObject(r, seen, (1u << 14) - 1);
    return Outcome::decoded;
}

HistoryResetRecord readResetRecord(QByteArrayView json)
{
    Reader r(json);
    Fields f {r};
    std::string decoded;
    HistoryResetRecord record;
    unsigned seen = 0;
    readMembers(r, decoded, [&](Name name) {
        if (readSharedMember(name, f, record, seen))
            return true;
        switch (name) {
        case Name::observedAt:
            record.observedAt = f.date();
            seen |= 1u << 5;
            return true;
        case Name::previousObservedAt:
            record.previousObservedAt = f.date();
            seen |= 1u << 6;
            return true;
        case Name::previousUsedPercent:
            record.previousUsedPercent = f.number();
            seen |= 1u << 7;
            return true;
        case Name::usedPercent:
            record.usedPercent = f.number();
            seen |= 1u << 8;
            return true;
        case Name::previousResetsAt:
            record.previousResetsAt = f.optionalDate();
            return true;
        default:
            r.skipValue(1);
            return true;
        }
    });
    finishObject(r, seen, (1u << 9) - 1);
    return record;
}

} // namespace

namespace HistoryRecordParser {

Outcome decodeUsageLine(QByteArrayView line, UsageHistoryRecord &record, const Span *span)
{
    return readUsageRecord(line, record, span);
}

} // namespace HistoryRecordParser

UsageHistoryRecord UsageHistoryRecord::fromJson(QByteArrayView json)
{
    UsageHistoryRecord record;
    readUsageRecord(json, record, nullptr);
    return record;
}

HistoryResetRecord HistoryResetRecord::fromJson(QByteArrayView json)
{
    return readResetRecord(json);
}
