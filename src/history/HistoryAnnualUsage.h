#pragma once

#include "history/HistoryCalendar.h"
#include "history/HistoryRecords.h"

#include <QList>
#include <optional>

// Week-by-week account of how much of one quota window was used: each reset
// in a week adds the usage it took away, and the cycle in progress counts in
// the week of its latest reading. Pure; safe to call from any thread.
namespace HistoryAnnualUsage {

struct Week
{
    Date weekStart;
    Date weekEnd;
    // Drops of the week's resets plus the current usage; absent for a week with neither. May exceed 100.
    std::optional<double> cumulativeUsedPercent;
    int resetCount = 0;
    // Resets after which more than 1 percent stayed used.
    int partialResetCount = 0;
    // Only in the week in which the current reading was taken, when it counts.
    std::optional<double> currentUsedPercent;

    Date id() const { return weekStart; }
    bool operator==(const Week &) const = default;
};

// Weeks of `calendar` covering [rangeStart, rangeEnd), oldest first. The first
// week may start before the range and the last may end after it.
QList<Week> weeks(const QList<HistoryResetRecord> &resetHistory, ProviderBrand provider, const QString &windowID,
                  Date rangeStart, Date rangeEnd, std::optional<double> currentUsedPercent,
                  std::optional<Date> currentObservedAt, const HistoryCalendar &calendar);

} // namespace HistoryAnnualUsage
