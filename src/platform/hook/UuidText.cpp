/*
 * Checks text against the UUID shape one character at a time, stopping at the first character that
 * does not fit.
 */
#include "platform/hook/UuidText.h"

bool isUuidText(std::string_view text, UuidLetters letters)
{
    if (text.size() != 36)
        return false;
    const bool lowerAllowed = letters == UuidLetters::anyCase;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Positions 8, 13, 18 and 23 must be hyphens; every other position must be a hexadecimal
        // digit.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (lowerAllowed && c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}
