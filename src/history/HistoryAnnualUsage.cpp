/*
 * Builds a week-by-week usage account for one provider and quota window from stored reset records.
 * It first lays out consecutive calendar weeks, starting with the week that holds rangeStart and
 * ending once a week starts at or past rangeEnd, and indexes them by start time. It then keeps the
 * valid records of the window observed by rangeEnd, sorts them by time and id, drops repeats by id
 * and by event content, and adds each reset's drop to its week. The current reading is added to
 * its own week only when it lies in the range and is no older than the latest kept reset.
 */
#include "history/HistoryAnnualUsage.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

namespace {

// Running totals for one week, at the same index as its interval: the sum of drops plus any
// current usage, the reset count, the count of resets that left more than 1 percent, and the
// current reading.
struct Accumulator
{
    double sum = 0.0;
    int count = 0;
    int partial = 0;
    std::optional<double> current;
};

// One reset independent of its record id: the same reset stored twice under
// two ids (a migration and a live append, say) must count once.
using EventKey = std::tuple<double, double, double, double, std::optional<double>, std::optional<double>>;

// Rounds to whole milliseconds, so two stored copies of one instant that differ by a fraction of a
// millisecond compare equal inside an EventKey.
double roundedMilliseconds(Date date)
{
    // Adding zero turns a negative zero into zero so that the keys compare equal.
    return std::round(date.millisecondsSince1970()) + 0.0;
}

std::optional<double> roundedMilliseconds(const std::optional<Date> &date)
{
    if (!date)
        return std::nullopt;
    return roundedMilliseconds(*date);
}

// The percent fields get + 0.0 for the same negative-zero reason as the dates.
EventKey eventKey(const HistoryResetRecord &record)
{
    return {roundedMilliseconds(record.observedAt),
            roundedMilliseconds(record.previousObservedAt),
            record.previousUsedPercent + 0.0,
            record.usedPercent + 0.0,
            roundedMilliseconds(record.previousResetsAt),
            roundedMilliseconds(record.resetsAt)};
}

bool isPercent(double value)
{
    return std::isfinite(value) && value >= 0.0 && value <= 100.0;
}

// Keeps only schema 1 records whose two observation times are in order and that record a real
// drop. For example, 80 then 5 passes, while 5 then 5 or 5 then 80 fails the strict comparison.
// Both percents must lie in 0..100.
bool valid(const HistoryResetRecord &record)
{
    if (record.schemaVersion != 1)
        return false;
    if (!record.observedAt.isFinite() || !record.previousObservedAt.isFinite())
        return false;
    if (record.previousObservedAt > record.observedAt)
        return false;
    if (!std::isfinite(record.previousUsedPercent) || !(record.previousUsedPercent > record.usedPercent))
        return false;
    if (!isPercent(record.usedPercent) || !isPercent(record.previousUsedPercent))
        return false;
    if (record.previousResetsAt && !record.previousResetsAt->isFinite())
        return false;
    if (record.resetsAt && !record.resetsAt->isFinite())
        return false;
    return true;
}

} // namespace

namespace HistoryAnnualUsage {

QList<Week> weeks(const QList<HistoryResetRecord> &resetHistory, ProviderBrand provider, const QString &windowID,
                  Date rangeStart, Date rangeEnd, std::optional<double> currentUsedPercent,
                  std::optional<Date> currentObservedAt, const HistoryCalendar &calendar)
{
    // An inverted, empty or non-finite range gives no weeks; the negated > test also rejects a NaN
    // interval.
    if (!rangeStart.isFinite() || !rangeEnd.isFinite() || !(rangeEnd.timeIntervalSince(rangeStart) > 0))
        return {};

    QList<HistoryCalendar::Interval> noted;
    QHash<double, qsizetype> indexByStart;
    auto week = calendar.weekInterval(rangeStart);
    if (!week)
        return {};
    // Stops when a week starts at or past rangeEnd, when the calendar cannot place the next week,
    // or when the next week would not end later, which ends the loop if the calendar does not
    // advance.
    while (week->start < rangeEnd) {
        // Keyed by start seconds, so indexOf can map any date to its laid-out week through the
        // calendar.
        indexByStart.insert(week->start.secondsSince1970(), noted.size());
        noted.append(*week);
        const auto next = calendar.weekInterval(week->end);
        if (!next || !(next->end > week->end))
            break;
        week = next;
    }
    QList<Accumulator> totals(noted.size());

    // A date in no laid-out week, such as one before the first week or after the last, gives
    // nothing.
    auto indexOf = [&](Date date) -> std::optional<qsizetype> {
        const auto containing = calendar.weekInterval(date);
        if (!containing)
            return std::nullopt;
        const auto found = indexByStart.constFind(containing->start.secondsSince1970());
        if (found == indexByStart.constEnd())
            return std::nullopt;
        return *found;
    };

    QList<const HistoryResetRecord *> candidates;
    for (const auto &record : resetHistory) {
        // Records observed after rangeEnd are left out. Records before rangeStart stay, so they
        // still take part in deduplication and in latestReset.
        if (record.provider == provider && record.windowID == windowID && record.observedAt <= rangeEnd
            && valid(record))
            candidates.append(&record);
    }
    // Ties in time are broken by the uppercased braceless id text, so which copy of a duplicated
    // event is kept does not depend on input order.
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto *a, const auto *b) {
        if (a->observedAt != b->observedAt)
            return a->observedAt < b->observedAt;
        return a->id.toString(QUuid::WithoutBraces).toUpper() < b->id.toString(QUuid::WithoutBraces).toUpper();
    });

    QSet<QUuid> seenIDs;
    std::set<EventKey> seenEvents;
    std::optional<Date> latestReset;
    for (const auto *record : std::as_const(candidates)) {
        if (seenIDs.contains(record->id))
            continue;
        seenIDs.insert(record->id);
        if (!seenEvents.insert(eventKey(*record)).second)
            continue;
        // latestReset follows every kept reset, including those before the range. A current
        // reading older than such a reset is therefore still rejected.
        latestReset = record->observedAt;
        if (record->observedAt < rangeStart)
            continue;
        const auto index = indexOf(record->observedAt);
        if (!index)
            continue;
        auto &total = totals[*index];
        // For example, previous 80 and used 5 add 75 to the week's sum.
        total.sum += record->previousUsedPercent - record->usedPercent;
        total.count += 1;
        // A reset that left more than 1 percent used counts as partial; 80 to 3 is partial, 80 to
        // 0.5 is not.
        if (record->usedPercent > 1.0)
            total.partial += 1;
    }

    // The current reading counts only inside [rangeStart, rangeEnd] and only when it is not older
    // than the latest reset. A reading taken before that reset belongs to a cycle the reset has
    // already counted.
    if (currentUsedPercent && isPercent(*currentUsedPercent) && currentObservedAt && currentObservedAt->isFinite()
        && *currentObservedAt >= rangeStart && *currentObservedAt <= rangeEnd
        && (!latestReset || *currentObservedAt >= *latestReset)) {
        if (const auto index = indexOf(*currentObservedAt)) {
            totals[*index].current = *currentUsedPercent;
            totals[*index].sum += *currentUsedPercent;
        }
    }

    QList<Week> result;
    result.reserve(noted.size());
    for (qsizetype i = 0; i < noted.size(); ++i) {
        const auto &total = totals[i];
        Week out;
        out.weekStart = noted[i].start;
        out.weekEnd = noted[i].end;
        // A week with neither a reset nor a current reading keeps cumulativeUsedPercent absent
        // rather than zero.
        if (total.count > 0 || total.current)
            out.cumulativeUsedPercent = total.sum;
        out.resetCount = total.count;
        out.partialResetCount = total.partial;
        out.currentUsedPercent = total.current;
        result.append(out);
    }
    return result;
}

} // namespace HistoryAnnualUsage
