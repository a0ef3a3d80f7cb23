#pragma once

#include "history/HistoryCalendar.h"
#include "platform/Date.h"

#include <QString>
#include <QStringView>
#include <QTimeZone>
#include <array>
#include <optional>

// The history panel's zoom level.
enum class HistoryTimeScale { day, week, month, year };

inline constexpr std::array<HistoryTimeScale, 4> allHistoryTimeScales {HistoryTimeScale::day, HistoryTimeScale::week,
                                                                       HistoryTimeScale::month, HistoryTimeScale::year};
// "day", "week", "month" or "year".
QString rawValue(HistoryTimeScale scale);
// Exactly one of the four raw values; anything else gives nothing.
std::optional<HistoryTimeScale> historyTimeScaleFromRawValue(QStringView raw);

// A closed span of time, [start, end].
struct HistoryDateRange
{
    Date start;
    Date end;

    double duration() const { return end.timeIntervalSince(start); }
    // Both ends included.
    bool contains(Date date) const { return date >= start && date <= end; }
    bool operator==(const HistoryDateRange &) const = default;
};

namespace HistoryTimeScales {

// The span the panel shows at `scale`, ending at `end` itself. Day and week
// are fixed lengths; month and year step back on the calendar, keeping the
// time of day (a fixed 30 or 365 days when the calendar cannot).
HistoryDateRange range(HistoryTimeScale scale, Date end, const HistoryCalendar &calendar);

// "05/01 09:30 – 05/02 09:30"; with the year on the month and year scales.
QString rangeTitle(HistoryTimeScale scale, const HistoryDateRange &range, const QTimeZone &timeZone);

// A date in the panel's texts: zh_CN, the given zone, a date pattern.
QString format(Date date, const QString &pattern, const QTimeZone &timeZone);

// The pattern of the charts' x-axis labels: "HH:mm", "M/d", "M/d", "M 月".
QString axisLabelPattern(HistoryTimeScale scale);
// The x-axis label of one mark.
QString axisLabel(HistoryTimeScale scale, Date date, const QTimeZone &timeZone);

// The bin length the panel asks the store for: none (records as written) on
// the day scale, then an hour, six hours and a day.
std::optional<double> aggregationSeconds(HistoryTimeScale scale);

// The segment texts of the scale picker: "日", "周", "月", "年".
QString pickerTitle(HistoryTimeScale scale);

// The date `months` calendar months from `date` at the same local time (the
// day clamped to the month's end); a time that a clock change skips on that
// day moves forward past the gap, one that it repeats takes its first
// occurrence. Nothing when the zone cannot place it.
std::optional<Date> addingCalendarMonths(Date date, int months, const QTimeZone &timeZone);

} // namespace HistoryTimeScales
