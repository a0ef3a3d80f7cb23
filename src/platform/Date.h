#pragma once

#include <QDateTime>
#include <cmath>
#include <compare>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

// A point in time as double seconds since 1970, the way the program reasons
// about dates: finite checks, exact comparison, and millisecond fractions
// that survive a rewrite bit for bit. QDateTime only appears at the edges.
class Date final
{
public:
    constexpr Date() = default;
    constexpr explicit Date(double secondsSince1970) : m_seconds(secondsSince1970) { }

    static constexpr Date fromSeconds(double secondsSince1970) { return Date(secondsSince1970); }
    static constexpr Date fromMilliseconds(double ms) { return Date(ms / 1000.0); }
    static Date now();
    static constexpr Date distantPast() { return Date(-62135769600.0); }
    static constexpr Date distantFuture() { return Date(64092211200.0); }

    constexpr double secondsSince1970() const { return m_seconds; }
    constexpr double millisecondsSince1970() const { return m_seconds * 1000.0; }
    bool isFinite() const { return std::isfinite(m_seconds); }

    // Seconds from `other` to this date (positive when this one is later).
    constexpr double timeIntervalSince(Date other) const { return m_seconds - other.m_seconds; }
    constexpr Date addingSeconds(double seconds) const { return Date(m_seconds + seconds); }

    // Nothing when the value is not finite or lies outside what QDateTime holds.
    std::optional<QDateTime> toDateTime() const;
    static Date fromDateTime(const QDateTime &dateTime);

    constexpr bool operator==(const Date &) const = default;
    constexpr auto operator<=>(const Date &other) const { return m_seconds <=> other.m_seconds; }

private:
    double m_seconds = 0.0;
};

// The clock that code takes as a parameter so that tests can set the time.
using Clock = std::function<Date()>;

// Converts a double to an integer type only when it fits; never undefined behaviour.
template<typename Int> std::optional<Int> checkedIntegerCast(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    // The bounds as doubles: the upper one is exclusive because max()+1 is a power of two.
    constexpr double lower = static_cast<double>(std::numeric_limits<Int>::min());
    constexpr double upperExclusive = static_cast<double>(std::numeric_limits<Int>::max() / 2 + 1) * 2.0;
    if (value < lower || value >= upperExclusive)
        return std::nullopt;
    return static_cast<Int>(value);
}
