/*
 * Writes the escapes of single bytes and the text of numbers for the header's JSON writers.
 * escape() is only called for bytes that the Detail tables mark. So a byte of 0x20 or above is
 * '"', '\\' or '/', and it is written as a backslash followed by itself.
 */
#include "platform/hook/JsonWriting.h"

#include <charconv>
#include <cmath>

namespace JsonWriting {

size_t escape(char c, Escapes escapes, char (&escaped)[6])
{
    escaped[0] = '\\';
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20) {
        escaped[1] = c;
        return 2;
    }
    if (escapes == Escapes::slashAndShortForms) {
        switch (c) {
        case '\b':
            escaped[1] = 'b';
            return 2;
        case '\f':
            escaped[1] = 'f';
            return 2;
        case '\n':
            escaped[1] = 'n';
            return 2;
        case '\r':
            escaped[1] = 'r';
            return 2;
        case '\t':
            escaped[1] = 't';
            return 2;
        default:
            break;
        }
    }
    static constexpr char digits[] = "0123456789abcdef";
    escaped[1] = 'u';
    escaped[2] = '0';
    escaped[3] = '0';
    escaped[4] = digits[byte >> 4];
    escaped[5] = digits[byte & 0x0F];
    return 6;
}

size_t formatNumber(char (&buffer)[numberCapacity], double value, double exponentFrom)
{
    const double magnitude = std::fabs(value);
    // Zero and magnitudes from 1e-6 up to below exponentFrom are written fixed, so 0.5 gives
    // "0.5". Other values take to_chars's shortest form, which may carry an exponent.
    const bool plain = magnitude == 0.0 || (magnitude >= 1e-6 && magnitude < exponentFrom);
    const auto result = plain ? std::to_chars(buffer, buffer + numberCapacity, value, std::chars_format::fixed)
                              : std::to_chars(buffer, buffer + numberCapacity, value);
    return static_cast<size_t>(result.ptr - buffer);
}

} // namespace JsonWriting
