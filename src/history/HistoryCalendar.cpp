/*
 * Maps instants to local calendar days and weeks in a fixed time zone with a chosen first weekday,
 * converting through QDateTime and returning nothing for any instant or day the zone cannot place.
 */
#include "history/HistoryCalendar.h"

#include <QLocale>
#include <cmath>

HistoryCalendar::HistoryCalendar(QTimeZone timeZone, Qt::DayOfWeek firstDayOfWeek)
    : m_timeZone(std::move(timeZone)), m_firstDayOfWeek(firstDayOfWeek)
{
}

HistoryCalendar HistoryCalendar::current()
{
    return HistoryCalendar(QTimeZone::systemTimeZone(), QLocale::system().firstDayOfWeek());
}

// Gives nothing when the floored millisecond count does not fit qint64 or when the zone yields no
// valid local time.
std::optional<QDate> HistoryCalendar::localDate(Date date) const
{
    // Floor, not round: a point a fraction of a millisecond before midnight
    // still belongs to the day that ends there.
    const auto ms = checkedIntegerCast<qint64>(std::floor(date.millisecondsSince1970()));
    if (!ms)
        return std::nullopt;
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(*ms, m_timeZone);
    if (!local.isValid())
        return std::nullopt;
    return local.date();
}

std::optional<Date> HistoryCalendar::startOf(QDate day) const
{
    // startOfDay copes with zones whose midnight falls into a daylight-saving gap.
    const QDateTime start = day.startOfDay(m_timeZone);
    if (!start.isValid())
        return std::nullopt;
    return Date::fromMilliseconds(static_cast<double>(start.toMSecsSinceEpoch()));
}

// The end is the start of the next local day, so a day may last 23 or 25 hours across a
// daylight-saving change.
std::optional<HistoryCalendar::Interval> HistoryCalendar::dayInterval(Date date) const
{
    const auto day = localDate(date);
    if (!day)
        return std::nullopt;
    const auto start = startOf(*day);
    const auto end = startOf(day->addDays(1));
    if (!start || !end)
        return std::nullopt;
    return Interval {*start, *end};
}

std::optional<HistoryCalendar::Interval> HistoryCalendar::weekInterval(Date date) const
{
    const auto day = localDate(date);
    if (!day)
        return std::nullopt;
    // Days to step back to the week's first day. Wednesday (3) with Monday (1) first gives 2, and
    // Sunday (7) with Monday first gives 6. The + 7 keeps the value non-negative before the
    // modulo.
    const int back = (day->dayOfWeek() - static_cast<int>(m_firstDayOfWeek) + 7) % 7;
    const QDate first = day->addDays(-back);
    const auto start = startOf(first);
    const auto end = startOf(first.addDays(7));
    if (!start || !end)
        return std::nullopt;
    return Interval {*start, *end};
}
