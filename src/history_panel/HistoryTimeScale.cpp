/*
 * Implements the scale's raw-value round trip, the span each scale shows and the date texts the
 * panel formats. Month and year spans come from addingCalendarMonths. It moves a date by calendar
 * months in a zone, keeps its wall-clock time and resolves clock changes by hand. range falls back
 * to fixed 30 or 365 days when that gives nothing. Every title and axis label is formatted through
 * WidgetDateFormatter.
 */
#include "history_panel/HistoryTimeScale.h"

#include "platform/WidgetDateFormatter.h"

#include <QDateTime>
#include <cmath>

QString rawValue(HistoryTimeScale scale)
{
    switch (scale) {
    case HistoryTimeScale::day:
        return QStringLiteral("day");
    case HistoryTimeScale::week:
        return QStringLiteral("week");
    case HistoryTimeScale::month:
        return QStringLiteral("month");
    case HistoryTimeScale::year:
        return QStringLiteral("year");
    }
    // Reached only for a value outside the four cases. The empty string it returns matches no raw
    // value.
    return {};
}

std::optional<HistoryTimeScale> historyTimeScaleFromRawValue(QStringView raw)
{
    // Parsing compares against rawValue of each scale, so the two directions share one table of
    // texts.
    for (const HistoryTimeScale scale : allHistoryTimeScales) {
        if (raw == rawValue(scale))
            return scale;
    }
    return std::nullopt;
}

std::optional<Date> HistoryTimeScales::addingCalendarMonths(Date date, int months, const QTimeZone &timeZone)
{
    // Flooring keeps the whole-millisecond part for QDateTime. The leftover fraction is added back
    // at the end.
    const double flooredMs = std::floor(date.millisecondsSince1970());
    const auto ms = checkedIntegerCast<qint64>(flooredMs);
    if (!ms || !timeZone.isValid())
        return std::nullopt;
    // Outside four-digit years the zone arithmetic is unchecked; no chart goes there.
    if (*ms < -62135596800000LL || *ms >= 253402300800000LL)
        return std::nullopt;
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(*ms, timeZone);
    if (!local.isValid())
        return std::nullopt;
    // QDate::addMonths clamps the day to the month's end. Going one month back from 31 March gives
    // 28 or 29 February.
    const QDate day = local.date().addMonths(months);
    if (!day.isValid())
        return std::nullopt;
    // The same wall-clock time on the new day, placed by hand: QDateTime's own
    // month arithmetic lands hours early when that time falls in a clock
    // change's gap. The zone's offsets a day either side are the only ones the
    // wall time can have.
    constexpr qint64 msPerDay = 86400000;
    // The target wall time is encoded as if it were UTC, so subtracting a real offset turns it
    // into an instant.
    const qint64 wall = QDateTime(day, local.time(), QTimeZone::utc()).toMSecsSinceEpoch();
    const auto offsetAt = [&timeZone](qint64 instant) {
        return static_cast<qint64>(timeZone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(instant, QTimeZone::utc())))
            * 1000;
    };
    const qint64 offsetBefore = offsetAt(wall - msPerDay);
    const qint64 offsetAfter = offsetAt(wall + msPerDay);
    std::optional<qint64> moved;
    // Each candidate offset is kept only if the zone gives that same offset at the resulting
    // instant. For 01:30 on a night the clocks fall back from +2 h to +1 h, both candidates pass.
    // The smaller instant, wall − 2 h, is then chosen.
    for (const qint64 offset : {offsetBefore, offsetAfter}) {
        // A time that a clock change repeats takes its first occurrence.
        if (offsetAt(wall - offset) == offset && (!moved || wall - offset < *moved))
            moved = wall - offset;
    }
    // A time that a clock change skips moves forward by the gap: 02:30 becomes 03:30.
    if (!moved)
        moved = wall - offsetBefore;
    // Keep the part below a millisecond that QDateTime cannot hold.
    const double fraction = date.secondsSince1970() - flooredMs / 1000.0;
    return Date(static_cast<double>(*moved) / 1000.0 + fraction);
}

HistoryDateRange HistoryTimeScales::range(HistoryTimeScale scale, Date end, const HistoryCalendar &calendar)
{
    switch (scale) {
    case HistoryTimeScale::day:
        return {end.addingSeconds(-86400.0), end};
    case HistoryTimeScale::week:
        return {end.addingSeconds(-604800.0), end};
    case HistoryTimeScale::month:
        // Month and year fall back to fixed lengths only when addingCalendarMonths gives nothing,
        // such as for an invalid zone or a date outside four-digit years.
        return {addingCalendarMonths(end, -1, calendar.timeZone()).value_or(end.addingSeconds(-2592000.0)), end};
    case HistoryTimeScale::year:
        return {addingCalendarMonths(end, -12, calendar.timeZone()).value_or(end.addingSeconds(-31536000.0)), end};
    }
    // Reached only for a value outside the four scales. The range is then empty.
    return {end, end};
}

QString HistoryTimeScales::format(Date date, const QString &pattern, const QTimeZone &timeZone)
{
    return WidgetDateFormatter::formatted(date, pattern, timeZone);
}

QString HistoryTimeScales::rangeTitle(HistoryTimeScale scale, const HistoryDateRange &range, const QTimeZone &timeZone)
{
    // Month and year titles carry the year; day and week titles leave it out.
    const bool withYear = scale == HistoryTimeScale::month || scale == HistoryTimeScale::year;
    const QString pattern = withYear ? QStringLiteral("yyyy/MM/dd HH:mm") : QStringLiteral("MM/dd HH:mm");
    return format(range.start, pattern, timeZone) + QStringLiteral(" – ") + format(range.end, pattern, timeZone);
}

QString HistoryTimeScales::axisLabelPattern(HistoryTimeScale scale)
{
    switch (scale) {
    case HistoryTimeScale::day:
        return QStringLiteral("HH:mm");
    case HistoryTimeScale::week:
    case HistoryTimeScale::month:
        return QStringLiteral("M/d");
    case HistoryTimeScale::year:
        return QStringLiteral("M 月");
    }
    return {};
}

QString HistoryTimeScales::axisLabel(HistoryTimeScale scale, Date date, const QTimeZone &timeZone)
{
    return format(date, axisLabelPattern(scale), timeZone);
}

std::optional<double> HistoryTimeScales::aggregationSeconds(HistoryTimeScale scale)
{
    switch (scale) {
    case HistoryTimeScale::day:
        return std::nullopt;
    case HistoryTimeScale::week:
        return 3600.0;
    case HistoryTimeScale::month:
        return 21600.0;
    case HistoryTimeScale::year:
        return 86400.0;
    }
    return std::nullopt;
}

QString HistoryTimeScales::pickerTitle(HistoryTimeScale scale)
{
    switch (scale) {
    case HistoryTimeScale::day:
        return QStringLiteral("日");
    case HistoryTimeScale::week:
        return QStringLiteral("周");
    case HistoryTimeScale::month:
        return QStringLiteral("月");
    case HistoryTimeScale::year:
        return QStringLiteral("年");
    }
    return {};
}
