#include "platform/Rfc3339.h"

#include <gtest/gtest.h>

TEST(Rfc3339Test, AcceptedAndRefusedForms)
{
    // Fixed texts and the instants they stand for: nothing here reads the clock.
    struct Case
    {
        const char *name;
        const char *text;
        std::optional<double> seconds;
    } cases[] = {
        {"epoch", "1970-01-01T00:00:00Z", 0.0},
        {"UTC", "2026-12-14T17:23:32Z", 1797269012.0},
        {"half second", "2026-12-14T17:23:32.5Z", 1797269012.5},
        {"nine fraction digits", "2026-12-14T17:23:32.123456789Z", 1797269012.123456789},
        {"plus one hour", "2026-12-14T18:23:32+01:00", 1797269012.0},
        {"minus one hour", "2026-12-14T16:23:32-01:00", 1797269012.0},
        {"lower-case t and z", "2026-12-14t17:23:32z", 1797269012.0},
        {"no zone", "2026-12-14T17:23:32", std::nullopt},
        {"date alone", "2026-12-14", std::nullopt},
        {"no seconds", "2026-12-14T17:23Z", std::nullopt},
        {"empty fraction", "2026-12-14T17:23:32.Z", std::nullopt},
        {"ten fraction digits", "2026-12-14T17:23:32.1234567890Z", std::nullopt},
        {"no such day", "2026-02-30T00:00:00Z", std::nullopt},
        {"leap day", "2024-02-29T00:00:00Z", 1709164800.0},
        {"leap day of a 400th year", "2000-02-29T00:00:00Z", 951782400.0},
        {"no leap day in 1900", "1900-02-29T00:00:00Z", std::nullopt},
        {"no leap day in 2023", "2023-02-29T00:00:00Z", std::nullopt},
        {"year zero", "0000-01-01T00:00:00Z", std::nullopt},
        {"second before the epoch", "1969-12-31T23:59:59Z", -1.0},
        {"month thirteen", "2026-13-01T00:00:00Z", std::nullopt},
        {"trailing letter", "2026-12-14T17:23:32Z\u00e9", std::nullopt},
        {"hour 24", "2026-12-14T24:00:00Z", std::nullopt},
        {"offset without colon", "2026-12-14T17:23:32+0100", std::nullopt},
        {"space for T", "2026-12-14 17:23:32Z", std::nullopt},
        {"leading space", " 2026-12-14T17:23:32Z", std::nullopt},
        {"trailing space", "2026-12-14T17:23:32Z ", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = Rfc3339::parse(QString::fromLatin1(c.text));
        ASSERT_EQ(parsed.has_value(), c.seconds.has_value()) << c.text;
        if (parsed) {
            EXPECT_DOUBLE_EQ(parsed->secondsSince1970(), *c.seconds) << c.text;
        }
    }
}

TEST(Rfc3339Test, FormatsWholeSecondsInUtc)
{
    EXPECT_EQ(Rfc3339::format(Date(1797269012.7)), QStringLiteral("2026-12-14T17:23:32Z"));
    EXPECT_TRUE(Rfc3339::format(Date(1e300)).isEmpty());
}
