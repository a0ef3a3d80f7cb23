/*
 * Turns usage records and their reset events into the plot of one span. Records are sorted by
 * interval start and kept only when drawable and overlapping the span. The line splits wherever
 * usage dropped, intervals stop abutting, or observations fell silent too long. On the coarser
 * scales each segment is then thinned to its highest-peak point per bucket. Reset events from
 * every record are taken once per id, sorted by time and grouped by identical instant, and the
 * usage drops among them also form the recoveries list.
 */
#include "history_panel/HistoryPlot.h"

#include <QSet>
#include <algorithm>
#include <cmath>
#include <map>

namespace {

using Kind = HistoryResetEvent::Kind;

// Records written this far apart (or further) have a gap between them that the line must show.
constexpr double contiguityTolerance = 1.0;

// The longest quiet stretch that still joins two records is 1.5 times the longer recording
// interval, but at least 300 s. With 5-minute intervals that is 450 s; 1-minute intervals give 90
// s, raised to 300.
double allowedSilence(const UsageHistoryRecord &previous, const UsageHistoryRecord &current)
{
    const double minutes = static_cast<double>(std::max(previous.intervalMinutes, current.intervalMinutes));
    return std::max(300.0, 1.5 * 60.0 * minutes);
}

// Only usage drops count, so deadline changes never break the line. The window excludes after and
// includes notLaterThan.
bool dropBetween(const UsageHistoryRecord &record, Date after, Date notLaterThan)
{
    return std::any_of(record.resetEvents.cbegin(), record.resetEvents.cend(), [&](const HistoryResetEvent &event) {
        return event.kind == Kind::usageDrop && event.observedAt > after && event.observedAt <= notLaterThan;
    });
}

// Both records' events are checked, since a drop between the two points may be stored on either
// one.
bool startsNewSegment(const UsageHistoryRecord &previous, const UsageHistoryRecord &current)
{
    const Date previousPoint = historyPointDate(previous);
    const Date currentPoint = historyPointDate(current);
    if (dropBetween(previous, previousPoint, currentPoint) || dropBetween(current, previousPoint, currentPoint))
        return true;
    // Intervals must abut within one second either way: a two-second overlap breaks the line just
    // as a two-second gap does.
    const double gap = current.intervalStart.timeIntervalSince(previous.intervalEnd);
    if (gap > contiguityTolerance || -gap > contiguityTolerance)
        return true;
    // Observations that go back in time also break the line.
    if (current.firstObservedAt < previous.lastObservedAt)
        return true;
    return current.firstObservedAt.timeIntervalSince(previous.lastObservedAt) > allowedSilence(previous, current);
}

// Records with a NaN, infinite or out-of-range peak are skipped before they can become the
// previous record, so they never affect segmenting.
bool isDrawable(const UsageHistoryRecord &record)
{
    const double peak = record.peakUsedPercent;
    return std::isfinite(peak) && peak >= 0.0 && peak <= 100.0;
}

// The start of the bucket a point falls into; the point's own date on the day scale.
double bucketKey(Date date, const HistoryDateRange &range, HistoryTimeScale scale, const HistoryCalendar &calendar)
{
    switch (scale) {
    case HistoryTimeScale::day:
        return date.secondsSince1970();
    case HistoryTimeScale::week:
    case HistoryTimeScale::month: {
        // Week buckets are one hour and month buckets six hours, counted from range.start, so
        // bucket edges follow the range rather than the clock. With a start at 00:30, a week-scale
        // point at 02:10 falls in the bucket starting at 01:30.
        const double length = scale == HistoryTimeScale::week ? 3600.0 : 21600.0;
        const double index = std::floor(date.timeIntervalSince(range.start) / length);
        return range.start.secondsSince1970() + index * length;
    }
    // Year buckets are calendar days; a date the calendar cannot place keeps its own time as its
    // key.
    case HistoryTimeScale::year:
        if (const auto day = calendar.dayInterval(date))
            return day->start.secondsSince1970();
        return date.secondsSince1970();
    }
    return date.secondsSince1970();
}

QList<HistoryPlot::Point> thinned(const QList<HistoryPlot::Point> &segment, const HistoryDateRange &range,
                                  HistoryTimeScale scale, const HistoryCalendar &calendar)
{
    // The map orders buckets by key, so the kept points come out in time order, one per bucket.
    if (scale == HistoryTimeScale::day)
        return segment;
    std::map<double, qsizetype> strongest;
    for (qsizetype i = 0; i < segment.size(); ++i) {
        const double key = bucketKey(segment[i].date, range, scale, calendar);
        const auto [held, inserted] = strongest.try_emplace(key, i);
        // Of equal peaks the first one stays.
        if (!inserted && segment[i].record.peakUsedPercent > segment[held->second].record.peakUsedPercent)
            held->second = i;
    }
    QList<HistoryPlot::Point> kept;
    kept.reserve(static_cast<qsizetype>(strongest.size()));
    for (const auto &[key, index] : strongest)
        kept.append(segment[index]);
    return kept;
}

} // namespace

Date historyPointDate(const UsageHistoryRecord &record)
{
    return record.peakObservedAt.value_or(record.firstObservedAt);
}

// An empty group returns a shared default-constructed event, so callers always get a reference.
const HistoryResetEvent &HistoryPlot::Event::primary() const
{
    static const HistoryResetEvent none;
    if (events.isEmpty())
        return none;
    // Kinds are searched in preference order, and within each kind the earliest event in the group
    // wins.
    for (const Kind wanted : {Kind::usageDrop, Kind::deadlineChanged}) {
        for (const auto &event : events) {
            if (event.kind == wanted)
                return event;
        }
    }
    return events.constFirst();
}

bool HistoryPlot::Event::hasRecovery() const
{
    return std::any_of(events.cbegin(), events.cend(),
                       [](const HistoryResetEvent &event) { return event.kind == Kind::usageDrop; });
}

QList<HistoryPlot::Event> groupHistoryResetEvents(const QList<HistoryResetEvent> &sortedEvents)
{
    QList<HistoryPlot::Event> groups;
    for (const auto &event : sortedEvents) {
        // Only the first event of the last group is compared, so just exactly equal times join.
        // Unsorted input splits equal instants into separate groups.
        if (groups.isEmpty() || groups.constLast().events.constFirst().observedAt != event.observedAt)
            groups.append(HistoryPlot::Event {{event}});
        else
            groups.last().events.append(event);
    }
    return groups;
}

HistoryPlot HistoryPlot::initial()
{
    return {};
}

HistoryPlot HistoryPlot::build(const QList<UsageHistoryRecord> &records, const HistoryDateRange &range,
                               HistoryTimeScale scale, const HistoryCalendar &calendar)
{
    HistoryPlot plot;

    QList<const UsageHistoryRecord *> sorted;
    sorted.reserve(records.size());
    for (const auto &record : records)
        sorted.append(&record);
    // The sort is stable, so records with equal interval starts keep their given order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const UsageHistoryRecord *a, const UsageHistoryRecord *b) {
        return a->intervalStart < b->intervalStart;
    });

    // Segment numbers only grow, so the segments come out in order as a list of lists.
    QList<QList<Point>> segments;
    QList<qint64> segmentNumbers;
    const UsageHistoryRecord *previous = nullptr;
    qint64 segment = 0;
    for (const UsageHistoryRecord *record : std::as_const(sorted)) {
        if (!isDrawable(*record))
            continue;
        // A record that overlaps the span takes part in segmenting even when its point date lies
        // outside the span, so it can still split the line; only points inside the span are drawn.
        if (!(record->intervalStart < range.end && record->intervalEnd > range.start))
            continue;
        if (previous && startsNewSegment(*previous, *record))
            ++segment;
        const Date date = historyPointDate(*record);
        if (range.contains(date)) {
            // A segment number that gets no drawn points leaves a gap in the numbering.
            if (segmentNumbers.isEmpty() || segmentNumbers.constLast() != segment) {
                segmentNumbers.append(segment);
                segments.append(QList<Point> {});
            }
            segments.last().append(Point {date, *record, segment, false});
        }
        previous = record;
    }
    for (const auto &points : std::as_const(segments)) {
        QList<Point> kept = thinned(points, range, scale, calendar);
        // A segment reduced to one point after thinning is marked isolated.
        if (kept.size() == 1)
            kept.first().isIsolated = true;
        plot.points.append(kept);
    }

    // Events come from every record, in the order given, the first copy of each id winning.
    QList<HistoryResetEvent> events;
    QSet<QUuid> seen;
    for (const auto &record : records) {
        for (const auto &event : record.resetEvents) {
            if (!range.contains(event.observedAt) || seen.contains(event.id))
                continue;
            seen.insert(event.id);
            events.append(event);
        }
    }
    // The sort is stable, so events at the same instant keep their first-seen order, and grouping
    // preserves that order inside each group.
    std::stable_sort(events.begin(), events.end(), [](const HistoryResetEvent &a, const HistoryResetEvent &b) {
        return a.observedAt < b.observedAt;
    });
    for (const auto &event : std::as_const(events)) {
        if (event.kind == Kind::usageDrop)
            plot.recoveries.append(event);
    }
    plot.events = groupHistoryResetEvents(events);
    return plot;
}
