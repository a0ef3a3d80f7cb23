/*
 * Checks that WidgetDateFormatter::formatted renders a Date in the given time zone with a Qt date
 * pattern, keeping literal text such as the 月 character, and that dates it cannot show, infinities
 * and NaN among them, come out as a dash rather than failing.
 */
#include "platform/WidgetDateFormatter.h"

#include <gtest/gtest.h>
#include <limits>

TEST(WidgetDateFormatterTest, FormatsInTheGivenZone)
{
    // 2026-03-04 05:06:07 UTC
    const Date date = Date::fromSeconds(1772600767);
    const QTimeZone shanghai("Asia/Shanghai");
    // Shanghai is UTC+8, so 05:06 UTC on 03/04 reads 13:06 on the same day.
    EXPECT_EQ(WidgetDateFormatter::formatted(date, QStringLiteral("MM/dd HH:mm"), shanghai),
              QStringLiteral("03/04 13:06"));
    EXPECT_EQ(WidgetDateFormatter::formatted(date, QStringLiteral("yyyy/MM/dd HH:mm"), QTimeZone::utc()),
              QStringLiteral("2026/03/04 05:06"));
    // Single-letter M and d drop the leading zero: March 4 prints as 3/4, not 03/04.
    EXPECT_EQ(WidgetDateFormatter::formatted(date, QStringLiteral("M/d"), QTimeZone::utc()), QStringLiteral("3/4"));
    EXPECT_EQ(WidgetDateFormatter::formatted(date, QStringLiteral("M 月"), QTimeZone::utc()), QStringLiteral("3 月"));
}

TEST(WidgetDateFormatterTest, FarAndNonFiniteDatesDoNotFail)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    // 253402300800 is one second past 253402300799, which still prints 9999/12/31 below, so the
    // last day that formats and the first second that falls back to the dash are both pinned.
    for (double seconds :
         {inf, -inf, std::numeric_limits<double>::quiet_NaN(), 1e300, -1e300, 8e15, -8e15, 253402300800.0})
        EXPECT_EQ(WidgetDateFormatter::formatted(Date(seconds), QStringLiteral("MM/dd HH:mm"), QTimeZone::utc()),
                  QStringLiteral("—"))
            << seconds;
    // The far dates that diagnostics carry still read as dates.
    // (the proleptic calendar puts the distant past in 1 BC, written -0001)
    EXPECT_EQ(WidgetDateFormatter::formatted(Date::distantPast(), QStringLiteral("yyyy/MM/dd"), QTimeZone::utc()),
              QStringLiteral("-0001/12/30"));
    EXPECT_EQ(
        WidgetDateFormatter::formatted(Date::distantFuture(), QStringLiteral("yyyy/MM/dd HH:mm"), QTimeZone::utc()),
        QStringLiteral("4001/01/01 00:00"));
    // The last second that still formats; the loop above holds the next one.
    EXPECT_EQ(WidgetDateFormatter::formatted(Date(253402300799.0), QStringLiteral("yyyy/MM/dd"), QTimeZone::utc()),
              QStringLiteral("9999/12/31"));
}
