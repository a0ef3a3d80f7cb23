#pragma once

#include <QByteArrayView>
#include <QString>
#include <QUuid>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

// A strict reader of JSON text, one token or value at a time, straight from
// the bytes: the range reads decode hundreds of thousands of history lines
// per month of one-minute history, so it builds nothing the caller does not
// keep. It follows the JSON grammar strictly and takes member names written
// with escapes like any other. Every failure throws HistoryDecodingError.
class JsonByteReader final
{
public:
    explicit JsonByteReader(QByteArrayView bytes) : m_p(bytes.data()), m_end(bytes.data() + bytes.size()) { }

    [[noreturn]] static void fail(const char *what);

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
    // The next byte after white space, '\0' at the end.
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
    std::string_view key(std::string &decoded);

    QString string()
    {
        QString text;
        stringInto(text);
        return text;
    }
    // Reads a string into `target`; a text the target already shares is left as it is.
    void stringInto(QString &target);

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

    // A number by the JSON grammar. Too large for a double fails; too small reads as zero.
    double number();

    // A UUID in its plain 36-character form, read without building a string.
    // False (nothing consumed) for any other form, which the caller then reads as text.
    bool plainUuid(QUuid &uuid);

    // Validates and skips any JSON value.
    void skipValue(int depth = 0);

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

    // Whether the rest of the text after the current position can hold no
    // further member called `name`: neither the name itself between quotes
    // nor any \u escape, the only way to spell one of our names differently.
    // Cheap and certain, whatever the text's shape.
    bool restCannotName(std::string_view quotedName) const;

private:
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    char32_t hex4();

    const char *m_p;
    const char *m_end;
};
