#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// The pieces of hand-written JSON that every writer of ours shares: strings
// with their escapes and numbers that read back exactly. Plain C++, so the
// hook path writes its snapshots with the same code as the history files.
namespace JsonWriting {

// Which characters a string writes as an escape. Files already on disk were
// written in one of the two forms, and a rewrite keeps each file's bytes.
enum class Escapes {
    // `"` and `\` after a backslash, every other control character as \u00XX.
    minimal,
    // As `minimal`, and also `/` as `\/` and backspace, form feed, line feed,
    // carriage return and tab in their two-character forms.
    slashAndShortForms,
};

namespace Detail {
constexpr std::array<bool, 256> escapedBytes(Escapes escapes)
{
    std::array<bool, 256> table {};
    for (int byte = 0; byte < 0x20; ++byte)
        table[byte] = true;
    table['"'] = true;
    table['\\'] = true;
    table['/'] = escapes == Escapes::slashAndShortForms;
    return table;
}
inline constexpr auto minimalEscapes = escapedBytes(Escapes::minimal);
inline constexpr auto slashEscapes = escapedBytes(Escapes::slashAndShortForms);
} // namespace Detail

// Writes the escape of a byte that needs one; returns its length.
size_t escape(char c, Escapes escapes, char (&escaped)[6]);

// Appends `utf8` between quotes. Runs of plain bytes go in whole: most
// strings we write hold no escape at all. `Bytes` is std::string or QByteArray.
template<typename Bytes> void appendString(Bytes &out, std::string_view utf8, Escapes escapes)
{
    using Size = typename Bytes::size_type;
    const auto &escaped = escapes == Escapes::minimal ? Detail::minimalEscapes : Detail::slashEscapes;
    out.push_back('"');
    size_t plainFrom = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        if (!escaped[static_cast<unsigned char>(utf8[i])])
            continue;
        out.append(utf8.data() + plainFrom, static_cast<Size>(i - plainFrom));
        char text[6];
        out.append(text, static_cast<Size>(escape(utf8[i], escapes, text)));
        plainFrom = i + 1;
    }
    out.append(utf8.data() + plainFrom, static_cast<Size>(utf8.size() - plainFrom));
    out.push_back('"');
}

// Room for every number formatNumber writes.
constexpr size_t numberCapacity = 64;

// Writes the shortest text that reads back as the same finite `value`: plain
// digits for zero and for magnitudes from 1e-6 up to below `exponentFrom`, an
// exponent outside that range. Returns the number of bytes written.
size_t formatNumber(char (&buffer)[numberCapacity], double value, double exponentFrom);

} // namespace JsonWriting
