/*
 * Checks the Date type, which holds seconds since 1970 as a double: its fixed distant bounds,
 * conversion from milliseconds, ordering and differences, and that non-finite or huge values give
 * no date-time. It then checks checkedIntegerCast, which gives an empty optional for NaN, for
 * infinity or for a value outside the target integer's range, and otherwise truncates toward zero.
 */
#include "platform/Date.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(DateTest, DistantDatesAndConversions)
{
    EXPECT_EQ(Date::distantPast().secondsSince1970(), -62135769600.0);
    EXPECT_EQ(Date::distantFuture().secondsSince1970(), 64092211200.0);
    EXPECT_EQ(Date::fromMilliseconds(1500.25).secondsSince1970(), 1.50025);
    EXPECT_LT(Date(1.0), Date(2.0));
    EXPECT_EQ(Date(5.0).timeIntervalSince(Date(2.0)), 3.0);
    EXPECT_FALSE(Date(std::nan("")).isFinite());
    EXPECT_FALSE(Date(std::numeric_limits<double>::infinity()).toDateTime().has_value());
    // 1e300 seconds is finite but far beyond any date-time, so being finite alone does not make a
    // date convertible.
    EXPECT_FALSE(Date(1e300).toDateTime().has_value());
    ASSERT_TRUE(Date(86400.5).toDateTime().has_value());
    EXPECT_EQ(Date(86400.5).toDateTime()->toMSecsSinceEpoch(), 86400500);
}

TEST(DateTest, CheckedIntegerCastRefusesWhatDoesNotFit)
{
    struct Case
    {
        const char *name;
        double value;
        std::optional<int> expected;
    } cases[] = {
        {"zero", 0.0, 0},
        {"fraction toward zero", -1.9, -1},
        {"largest", 2147483647.0, 2147483647},
        {"one above the largest", 2147483648.0, std::nullopt},
        {"smallest", -2147483648.0, -2147483647 - 1},
        {"one below the smallest", -2147483649.0, std::nullopt},
        {"not a number", std::nan(""), std::nullopt},
        {"infinity", std::numeric_limits<double>::infinity(), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(checkedIntegerCast<int>(c.value), c.expected) << c.name;
    // 9.3e18 is just above the largest qint64, about 9.22e18, so the cast is refused.
    EXPECT_FALSE(checkedIntegerCast<qint64>(9.3e18).has_value());
    EXPECT_EQ(checkedIntegerCast<qint64>(-9.2e18), static_cast<qint64>(-9.2e18));
}
