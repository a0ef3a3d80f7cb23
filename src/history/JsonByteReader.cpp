// The grammar of JSON read straight from the bytes. Most values in the
// history are whole milliseconds, percentages and counts, and most strings
// repeat from line to line; the fast paths below are for those.
#include "history/JsonByteReader.h"

#include "history/HistoryRecords.h"

#include <QStringDecoder>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the digit scanner reads bytes as little-endian words");

namespace {

constexpr int maximumDepth = 64;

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

// Powers of ten that a double holds exactly.
constexpr double exactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Whether the number in [start, end) is at least 1 in magnitude, decided
// from where its first non-zero digit stands.
bool magnitudeAtLeastOne(const char *start, const char *end)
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

QString utf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        JsonByteReader::fail("invalid UTF-8");
    return text;
}

// Window ids and names repeat on every line of a file: share one QString
// per text instead of allocating and decoding it again. One small cache
// per thread, since range reads run on several threads at once.
void assignCached(QString &target, QByteArrayView raw, bool plainAscii)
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

} // namespace

void JsonByteReader::fail(const char *what)
{
    throw HistoryDecodingError(what);
}

std::string_view JsonByteReader::key(std::string &decoded)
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

void JsonByteReader::stringInto(QString &target)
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

double JsonByteReader::number()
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

bool JsonByteReader::plainUuid(QUuid &uuid)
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

void JsonByteReader::skipValue(int depth)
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

bool JsonByteReader::restCannotName(std::string_view quotedName) const
{
    // memmem, not string_view::find: the rest is full of the quote that
    // begins the name, and find would compare at every one of them.
    if (::memmem(m_p, static_cast<std::size_t>(m_end - m_p), quotedName.data(), quotedName.size()))
        return false;
    const std::string_view rest(m_p, m_end - m_p);
    for (std::size_t at = rest.find('\\'); at != std::string_view::npos; at = rest.find('\\', at + 2)) {
        if (at + 1 < rest.size() && rest[at + 1] == 'u')
            return false;
    }
    return true;
}

char32_t JsonByteReader::hex4()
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
