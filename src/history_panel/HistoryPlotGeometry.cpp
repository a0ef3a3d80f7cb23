/*
 * Maps dates and values onto a plot frame and picks the ticks for both axes. HistoryPlotGeometry
 * scales linearly: the domain runs from the frame's left edge to its right, and values run from 0
 * at the bottom to yMaximum at the top. Date ticks step through local days and months in the
 * calendar's time zone, so they land on local hours, midnights and month starts.
 */
#include "history_panel/HistoryPlotGeometry.h"

#include <QDateTime>
#include <array>
#include <cmath>

namespace {

constexpr double hour = 3600.0;
constexpr double day = 86400.0;

// Returns nothing for a time that cannot become a whole qint64 millisecond count, that lies
// outside the accepted bounds, or that the zone cannot represent; the tick builders then return no
// ticks.
std::optional<QDateTime> localTime(Date date, const QTimeZone &zone)
{
    const auto ms = checkedIntegerCast<qint64>(std::floor(date.millisecondsSince1970()));
    if (!ms || *ms < -62135596800000LL || *ms >= 253402300800000LL)
        return std::nullopt;
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(*ms, zone);
    if (!local.isValid())
        return std::nullopt;
    return local;
}

Date dateOf(const QDateTime &dateTime)
{
    return Date::fromMilliseconds(static_cast<double>(dateTime.toMSecsSinceEpoch()));
}

void appendInside(QList<Date> &ticks, const QDateTime &candidate, const HistoryDateRange &range)
{
    if (!candidate.isValid())
        return;
    const Date date = dateOf(candidate);
    // A local time that a clock change repeats or skips must not give two ticks.
    if (range.contains(date) && (ticks.isEmpty() || date > ticks.constLast()))
        ticks.append(date);
}

// Tries every step-th local hour of each day from the start's date to the end's, and appendInside
// drops the candidates outside the range. A step of 3 tries 00, 03, up to 21.
QList<Date> hourTicks(const HistoryDateRange &range, int step, const QTimeZone &zone)
{
    QList<Date> ticks;
    const auto first = localTime(range.start, zone);
    const auto last = localTime(range.end, zone);
    if (!first || !last)
        return ticks;
    for (QDate dayDate = first->date(); dayDate <= last->date(); dayDate = dayDate.addDays(1)) {
        for (int h = 0; h < 24; h += step)
            appendInside(ticks, QDateTime(dayDate, QTime(h, 0), zone), range);
    }
    return ticks;
}

// With a step of 2 only days with an even Julian day number get ticks, whatever the range.
QList<Date> dayTicks(const HistoryDateRange &range, int step, const HistoryCalendar &calendar)
{
    QList<Date> ticks;
    const QTimeZone &zone = calendar.timeZone();
    const auto first = localTime(range.start, zone);
    const auto last = localTime(range.end, zone);
    if (!first || !last)
        return ticks;
    for (QDate dayDate = first->date(); dayDate <= last->date(); dayDate = dayDate.addDays(1)) {
        // A week step starts the user's weeks; other steps count days from a fixed origin.
        const bool onStep = step == 7 ? dayDate.dayOfWeek() == static_cast<int>(calendar.firstDayOfWeek())
                                      : dayDate.toJulianDay() % step == 0;
        if (onStep)
            appendInside(ticks, dayDate.startOfDay(zone), range);
    }
    return ticks;
}

QList<Date> everyMonths(const HistoryDateRange &range, int step, const QTimeZone &zone)
{
    QList<Date> ticks;
    const auto first = localTime(range.start, zone);
    const auto last = localTime(range.end, zone);
    if (!first || !last)
        return ticks;
    // Starts at the first of the start's month, whose tick appendInside drops when the range
    // begins mid-month. A step of 3 keeps January, April, July and October.
    for (QDate month(first->date().year(), first->date().month(), 1); month <= last->date();
         month = month.addMonths(1)) {
        if ((month.month() - 1) % step == 0)
            appendInside(ticks, month.startOfDay(zone), range);
    }
    return ticks;
}

} // namespace

HistoryPlotGeometry::HistoryPlotGeometry(QRectF plotFrame, HistoryDateRange domain, double yMaximum)
    : m_frame(plotFrame), m_domain(domain), m_yMaximum(yMaximum)
{
}

// The result is an offset from the frame's left: a date a quarter into the domain on a 400-wide
// frame gives 100. Dates outside the domain give offsets below 0 or above the width.
std::optional<double> HistoryPlotGeometry::xPosition(Date date) const
{
    const double span = m_domain.duration();
    if (!date.isFinite() || !std::isfinite(span) || !(span > 0.0) || !(m_frame.width() > 0.0))
        return std::nullopt;
    // Multiplying first keeps whole numbers exact.
    return date.timeIntervalSince(m_domain.start) * m_frame.width() / span;
}

std::optional<Date> HistoryPlotGeometry::date(double xFromLeft) const
{
    const double span = m_domain.duration();
    if (!std::isfinite(xFromLeft) || !std::isfinite(span) || !(span > 0.0) || !(m_frame.width() > 0.0))
        return std::nullopt;
    return m_domain.start.addingSeconds(xFromLeft * span / m_frame.width());
}

// A date that cannot be placed is drawn at the left edge.
double HistoryPlotGeometry::x(Date date) const
{
    return m_frame.left() + xPosition(date).value_or(0.0);
}

double HistoryPlotGeometry::y(double value) const
{
    // A non-positive maximum or a non-finite value draws at the bottom; values above the maximum
    // land above the frame.
    if (!(m_yMaximum > 0.0) || !std::isfinite(value))
        return m_frame.bottom();
    return m_frame.bottom() - value / m_yMaximum * m_frame.height();
}

QPointF HistoryPlotGeometry::point(Date date, double value) const
{
    return {x(date), y(value)};
}

QList<Date> HistoryAxisTicks::dateTicks(const HistoryDateRange &range, int desiredCount,
                                        const HistoryCalendar &calendar)
{
    const double span = range.duration();
    if (!std::isfinite(span) || !(span > 0.0) || desiredCount < 1)
        return {};
    // A step that gives a little more than the wished count reads better than one that gives half.
    const double limit = desiredCount * 1.25;
    // Steps are tried from finest to coarsest, and the first yielding at most the limit wins. A
    // 2-day span with 8 wanted gives a limit of 10: hourly steps give 48, 24, 16, 12, then 8
    // ticks, so 6-hour steps win.
    for (const int hours : {1, 2, 3, 4, 6, 12}) {
        if (span / (hours * hour) <= limit)
            return hourTicks(range, hours, calendar.timeZone());
    }
    for (const int days : {1, 2, 3, 5, 7, 14}) {
        if (span / (days * day) <= limit)
            return dayTicks(range, days, calendar);
    }
    // A month is taken as 30 days only to choose the step; the ticks themselves fall on real month
    // starts.
    for (const int months : {1, 2, 3, 6}) {
        if (span / (months * 30.0 * day) <= limit)
            return everyMonths(range, months, calendar.timeZone());
    }
    // Spans too long even for 6-month steps get one tick a year, on January 1.
    return everyMonths(range, 12, calendar.timeZone());
}

QList<Date> HistoryAxisTicks::monthTicks(const HistoryDateRange &range, const HistoryCalendar &calendar)
{
    return everyMonths(range, 1, calendar.timeZone());
}

QList<double> HistoryAxisTicks::valueTicks(double maximum, int desiredCount)
{
    if (!std::isfinite(maximum) || !(maximum > 0.0) || desiredCount < 1)
        return {0.0};
    // Rounds maximum over desiredCount up to 1, 2, 2.5 or 5 times a power of ten. Maximum 100 with
    // 4 wanted: rough 25, step 25, ticks 0 to 100. Maximum 112: rough 28, step 50, ticks 0, 50,
    // 100.
    const double rough = maximum / desiredCount;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = 10.0 * power;
    for (const double factor : {1.0, 2.0, 2.5, 5.0}) {
        if (factor * power >= rough) {
            step = factor * power;
            break;
        }
    }
    QList<double> ticks;
    // The tiny allowance keeps the top tick when rounding puts i times step a hair above the
    // maximum.
    for (int i = 0; i * step <= maximum * (1.0 + 1e-9); ++i)
        ticks.append(i * step);
    return ticks;
}

// The side of a square with the given area; a non-positive or NaN area gives 0.
double historySymbolSide(double symbolArea)
{
    return symbolArea > 0.0 ? std::sqrt(symbolArea) : 0.0;
}
