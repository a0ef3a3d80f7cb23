/*
 * Tests WidgetDateFormatter::formatted, which renders a Date with a Qt date pattern in a given
 * time zone. The first test checks that the zone's offset is applied, here UTC+8 for the Shanghai
 * zone, and that short and literal patterns work. The second checks that non-finite dates and
 * dates too far out to represent give the dash, while the distant but representable Date bounds
 * still give some text.
 */
#include "quota/WidgetDateFormatter.h"

#include <gtest/gtest.h>
#include <limits>

TEST(WidgetDateFormatterTest, FormatsInTheGivenZone)
{
    // 2026-03-04 05:06:07 UTC
    const Date date = Date::fromSeconds(1772600767);
    const QTimeZone shanghai("Asia/Shanghai");
    // 05:06 UTC is 13:06 in the UTC+8 zone, and the date stays the same.
    EXPECT_EQ(WidgetDateFormatter::formatted(date, QStringLiteral("MM/dd HH:mm"), shanghai),
              QStringLiteral("03/04 13:06"));
    EXPECT_EQ(WidgetDateFormatter::formatted(date, QStringLiteral("yyyy/MM/dd HH:mm"), QTimeZone::utc()),
              QStringLiteral("2026/03/04 05:06"));
    EXPECT_EQ(WidgetDateFormatter::formatted(date, QStringLiteral("M/d"), QTimeZone::utc()), QStringLiteral("3/4"));
    EXPECT_EQ(WidgetDateFormatter::formatted(date, QStringLiteral("M 月"), QTimeZone::utc()), QStringLiteral("3 月"));
}

TEST(WidgetDateFormatterTest, FarAndNonFiniteDatesDoNotFail)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Infinity, NaN and ±1e300 seconds all give the dash rather than an empty or failing result.
    for (double seconds : {inf, -inf, std::numeric_limits<double>::quiet_NaN(), 1e300, -1e300})
        EXPECT_EQ(WidgetDateFormatter::formatted(Date(seconds), QStringLiteral("MM/dd HH:mm"), QTimeZone::utc()),
                  QStringLiteral("—"));
    // Far but representable dates format to something, whatever the calendar makes of them.
    for (Date date : {Date::distantPast(), Date::distantFuture(), Date(8e15), Date(-8e15)})
        EXPECT_FALSE(
            WidgetDateFormatter::formatted(date, QStringLiteral("yyyy/MM/dd HH:mm"), QTimeZone("Asia/Shanghai"))
                .isEmpty());
}
