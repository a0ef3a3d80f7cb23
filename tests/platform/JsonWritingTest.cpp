/*
 * Checks byte for byte the text JsonWriting gives for strings under its two escape sets and for
 * numbers under a caller-chosen exponent threshold. Each table row carries one input and the exact
 * text expected for each setting.
 */
#include "platform/hook/JsonWriting.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <string>

using JsonWriting::Escapes;

// The history files and the activity snapshots on disk were written with
// these exact bytes; a rewrite must give them back unchanged.
TEST(JsonWritingTest, StringsKeepEachWritersEscapes)
{
    struct Case
    {
        const char *name;
        std::string text;
        const char *minimal;
        const char *slashAndShortForms;
    } cases[] = {
        {"plain", "5 h", R"("5 h")", R"("5 h")"},
        {"quote and backslash", "a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
        {"slash", "5 h/窗口", "\"5 h/窗口\"", "\"5 h\\/窗口\""},
        {"short forms", "\b\f\n\r\t", R"("\u0008\u000c\u000a\u000d\u0009")", R"("\b\f\n\r\t")"},
        {"other controls", std::string("\0\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")",
         R"("\u0000\u0001\u000b\u001f")"},
        {"delete and bytes above ASCII", "\x7f\xff", "\"\x7f\xff\"", "\"\x7f\xff\""},
        {"empty", "", R"("")", R"("")"},
    };
    for (const Case &c : cases) {
        std::string minimal;
        JsonWriting::appendString(minimal, c.text, Escapes::minimal);
        EXPECT_EQ(minimal, c.minimal) << c.name;
        // Starting the buffer with "x" shows that appendString adds to what is already there
        // rather than replacing it, and that it accepts a QByteArray as well as a std::string.
        QByteArray shortForms("x");
        JsonWriting::appendString(shortForms, c.text, Escapes::slashAndShortForms);
        EXPECT_EQ(shortForms, QByteArray("x") + c.slashAndShortForms) << c.name;
    }
}

TEST(JsonWritingTest, NumbersAreShortestAndPlainInTheirRange)
{
    // exponentFrom is the magnitude at which exponent form takes over: 1e16 gives "1e+16" under a
    // 1e16 threshold but "10000000000000000" under 1e21. Below 1e-6 exponent form is used as well,
    // so 9e-7 gives "9e-07". The digits are the shortest that read back as the same double, so 0.1
    // + 0.2 keeps its trailing 4.
    struct Case
    {
        const char *name;
        double value;
        double exponentFrom;
        const char *text;
    } cases[] = {
        {"zero", 0.0, 1e16, "0"},
        {"negative zero", -0.0, 1e16, "-0"},
        {"milliseconds with a fraction", 1718000000123.4568, 1e21, "1718000000123.4568"},
        {"sum that is not three tenths", 0.1 + 0.2, 1e16, "0.30000000000000004"},
        {"smallest plain", 1e-6, 1e16, "0.000001"},
        {"below plain", 9e-7, 1e16, "9e-07"},
        {"largest plain below 1e16", 9999999999999998.0, 1e16, "9999999999999998"},
        {"1e16 for the snapshots", 1e16, 1e16, "1e+16"},
        {"1e16 for the history", 1e16, 1e21, "10000000000000000"},
        {"1e21 for the history", -1e21, 1e21, "-1e+21"},
    };
    for (const Case &c : cases) {
        char buffer[JsonWriting::numberCapacity];
        const size_t length = JsonWriting::formatNumber(buffer, c.value, c.exponentFrom);
        EXPECT_EQ(std::string(buffer, length), c.text) << c.name;
    }
}
