/*
 * Bridges Date's double seconds to the system clock and to QDateTime; toDateTime floors to whole
 * milliseconds and refuses non-finite values or counts beyond ±8×10^18.
 */
#include "platform/Date.h"

#include <chrono>

Date Date::now()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return Date(std::chrono::duration<double>(since).count());
}

std::optional<QDateTime> Date::toDateTime() const
{
    // QDateTime counts whole milliseconds in a qint64; keep well inside it.
    const auto ms = checkedIntegerCast<qint64>(std::floor(m_seconds * 1000.0));
    // Floor rather than truncation: -0.0015 s becomes -2 ms, so an instant before 1970 never moves
    // later.
    if (!ms || *ms < -8'000'000'000'000'000LL || *ms > 8'000'000'000'000'000LL)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
}

Date Date::fromDateTime(const QDateTime &dateTime)
{
    return Date(static_cast<double>(dateTime.toMSecsSinceEpoch()) / 1000.0);
}
