/*
 * Tests Rfc3339::parse against timestamp texts it must accept or refuse, and Rfc3339::format on
 * whole seconds. Texts containing "%1" are filled in with today's UTC date, so most cases run on
 * whatever date the clock gives, besides the fixed edge days.
 */
#include "platform/Rfc3339.h"

#include <QDateTime>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

// Today in UTC: "%1" in a text stands for its date, and `at` is its 17:23:32.
const QDate today = QDateTime::currentDateTimeUtc().date();
// Seconds since 1970 for today's 17:23:32 UTC. Every "%1" case at that time, or at an equivalent
// offset, must give this value.
const double at = static_cast<double>(QDateTime(today, QTime(17, 23, 32), QTimeZone::utc()).toSecsSinceEpoch());

QString withToday(const char *text)
{
    const QString written = QString::fromLatin1(text);
    // Texts without "%1" are returned as written, so the fixed-date cases pass through unchanged.
    return written.contains(QLatin1String("%1")) ? written.arg(today.toString(Qt::ISODate)) : written;
}

} // namespace

TEST(Rfc3339Test, AcceptedAndRefusedForms)
{
    // Texts of today and of the calendar's own edge days, and the instants they stand for.
    struct Case
    {
        const char *name;
        const char *text;
        // An empty value means the text must be refused. 18:23:32+01:00 and 16:23:32-01:00 both
        // equal at, up to nine fraction digits are read and ten are refused. February 29 exists in
        // 2000 and 2024 but not in 1900 or 2023, since century years are leap years only when
        // divisible by 400.
        std::optional<double> seconds;
    } cases[] = {
        {"epoch", "1970-01-01T00:00:00Z", 0.0},
        {"UTC", "%1T17:23:32Z", at},
        {"half second", "%1T17:23:32.5Z", at + 0.5},
        {"nine fraction digits", "%1T17:23:32.123456789Z", at + 0.123456789},
        {"plus one hour", "%1T18:23:32+01:00", at},
        {"minus one hour", "%1T16:23:32-01:00", at},
        {"lower-case t and z", "%1t17:23:32z", at},
        {"no zone", "%1T17:23:32", std::nullopt},
        {"date alone", "%1", std::nullopt},
        {"no seconds", "%1T17:23Z", std::nullopt},
        {"empty fraction", "%1T17:23:32.Z", std::nullopt},
        {"ten fraction digits", "%1T17:23:32.1234567890Z", std::nullopt},
        {"no such day", "2026-02-30T00:00:00Z", std::nullopt},
        {"leap day", "2024-02-29T00:00:00Z", 1709164800.0},
        {"leap day of a 400th year", "2000-02-29T00:00:00Z", 951782400.0},
        {"no leap day in 1900", "1900-02-29T00:00:00Z", std::nullopt},
        {"no leap day in 2023", "2023-02-29T00:00:00Z", std::nullopt},
        {"year zero", "0000-01-01T00:00:00Z", std::nullopt},
        {"second before the epoch", "1969-12-31T23:59:59Z", -1.0},
        {"month thirteen", "2026-13-01T00:00:00Z", std::nullopt},
        {"trailing letter", "%1T17:23:32Z\u00e9", std::nullopt},
        {"hour 24", "%1T24:00:00Z", std::nullopt},
        {"offset without colon", "%1T17:23:32+0100", std::nullopt},
        {"space for T", "%1 17:23:32Z", std::nullopt},
        {"leading space", " %1T17:23:32Z", std::nullopt},
        {"trailing space", "%1T17:23:32Z ", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = Rfc3339::parse(withToday(c.text));
        ASSERT_EQ(parsed.has_value(), c.seconds.has_value()) << c.text;
        if (parsed) {
            // EXPECT_DOUBLE_EQ allows a few units in the last place, so nine fraction digits added
            // to a ten-digit second count still compare equal despite rounding.
            EXPECT_DOUBLE_EQ(parsed->secondsSince1970(), *c.seconds) << c.text;
        }
    }
}

TEST(Rfc3339Test, FormatsWholeSecondsInUtc)
{
    // The 0.7 of a second is dropped, not rounded up to 33: only whole seconds are written, in UTC
    // with Z.
    EXPECT_EQ(Rfc3339::format(Date(at + 0.7)), withToday("%1T17:23:32Z"));
    // 1e300 seconds lies beyond any date the format can hold, and formats as an empty text.
    EXPECT_TRUE(Rfc3339::format(Date(1e300)).isEmpty());
}
