/*
 * Checks that isUuidText accepts only the bare 8-4-4-4-12 hexadecimal form, and that passing
 * UuidLetters::upperCase also rejects any lowercase hex letter.
 */
#include "platform/hook/UuidText.h"

#include <gtest/gtest.h>

TEST(UuidTextTest, OnlyThePlainThirtySixCharacterForm)
{
    struct Case
    {
        const char *name;
        const char *text;
        // The expected answer from the default call; upperCase is the answer with
        // UuidLetters::upperCase, where a single lowercase letter, as in the mixed case row, is
        // enough to fail.
        bool anyCase;
        bool upperCase;
    } cases[] = {
        {"upper case", "3F6C2A4E-8B1D-4C7E-9F20-5A1B3C4D5E6F", true, true},
        {"lower case", "3f6c2a4e-8b1d-4c7e-9f20-5a1b3c4d5e6f", true, false},
        {"mixed case", "3F6C2A4E-8b1d-4C7E-9F20-5A1B3C4D5E6F", true, false},
        {"nil", "00000000-0000-0000-0000-000000000000", true, true},
        {"braces", "{3F6C2A4E-8B1D-4C7E-9F20-5A1B3C4D5E6F}", false, false},
        {"no hyphens", "3F6C2A4E8B1D4C7E9F205A1B3C4D5E6F", false, false},
        {"hyphen moved", "3F6C2A4-E8B1D-4C7E-9F20-5A1B3C4D5E6F", false, false},
        {"letter past F", "3F6C2A4E-8B1D-4C7E-9F20-5A1B3C4D5E6G", false, false},
        {"one short", "3F6C2A4E-8B1D-4C7E-9F20-5A1B3C4D5E6", false, false},
        {"one long", "3F6C2A4E-8B1D-4C7E-9F20-5A1B3C4D5E6F0", false, false},
        {"space around", " 3F6C2A4E-8B1D-4C7E-9F20-5A1B3C4D5E6", false, false},
        {"empty", "", false, false},
    };
    for (const Case &c : cases) {
        // The space around row is exactly 36 characters (one space plus the 35 of one short), so a
        // right length alone never passes.
        EXPECT_EQ(isUuidText(c.text), c.anyCase) << c.name;
        EXPECT_EQ(isUuidText(c.text, UuidLetters::upperCase), c.upperCase) << c.name;
    }
}
