#pragma once

#include "platform/Date.h"

#include <QTimeZone>
#include <optional>

// The user's calendar as the history charts see it: a time zone and the first
// day of the week. Chart day bins and weeks follow it; file months and sampling
// slots never do (they stay in UTC). A plain value, so it can be handed to
// background reads and tests can pin a zone with 23- and 25-hour days.
class HistoryCalendar final
{
public:
    struct Interval
    {
        Date start;
        Date end;
    };

    HistoryCalendar(QTimeZone timeZone, Qt::DayOfWeek firstDayOfWeek);

    // The system time zone and the locale's first day of the week, read afresh
    // on every call so that a change of the system settings is followed.
    static HistoryCalendar current();

    const QTimeZone &timeZone() const { return m_timeZone; }
    Qt::DayOfWeek firstDayOfWeek() const { return m_firstDayOfWeek; }

    // The calendar day that contains the date; nothing for a date the calendar cannot place.
    std::optional<Interval> dayInterval(Date date) const;
    // The week that contains the date, starting on the first day of the week.
    std::optional<Interval> weekInterval(Date date) const;

private:
    std::optional<QDate> localDate(Date date) const;
    std::optional<Date> startOf(QDate day) const;

    QTimeZone m_timeZone;
    Qt::DayOfWeek m_firstDayOfWeek;
};
