#include "history/HistoryChartReader.h"

#include "history/HistoryFileReader.h"
#include "history/HistoryStorage.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace {

constexpr double dayBinThreshold = 86400.0;
constexpr double runIntervalGap = 1.0;
constexpr double runObservationGap = 300.0;
constexpr std::size_t recentIDLimit = 128;

Date pointDate(const UsageHistoryRecord &record)
{
    return record.peakObservedAt.value_or(record.firstObservedAt);
}

bool hasUsageDrop(const UsageHistoryRecord &record)
{
    return std::any_of(record.resetEvents.cbegin(), record.resetEvents.cend(),
                       [](const auto &event) { return event.kind == HistoryResetEvent::Kind::usageDrop; });
}

// A run breaks at a usage drop, at a gap between intervals or observations,
// and when the stream goes back in time.
bool continues(const UsageHistoryRecord &previous, const UsageHistoryRecord &record)
{
    if (hasUsageDrop(record) || hasUsageDrop(previous))
        return false;
    if (record.firstObservedAt < previous.lastObservedAt || record.intervalStart < previous.intervalStart)
        return false;
    if (record.intervalStart.timeIntervalSince(previous.intervalEnd) > runIntervalGap)
        return false;
    return record.firstObservedAt.timeIntervalSince(previous.lastObservedAt) <= runObservationGap;
}

QString windowKey(const UsageHistoryRecord &record)
{
    return rawValue(record.provider) + QLatin1Char(':') + record.windowID;
}

} // namespace

namespace HistoryChartReader {

UsageHistoryRecord mergeForChart(const UsageHistoryRecord &earlier, const UsageHistoryRecord &newer)
{
    const auto &peak = newer.peakUsedPercent > earlier.peakUsedPercent ? newer : earlier;
    const auto &latest = newer.lastObservedAt >= earlier.lastObservedAt ? newer : earlier;
    UsageHistoryRecord merged;
    merged.id = peak.id;
    merged.schemaVersion = peak.schemaVersion;
    merged.provider = peak.provider;
    merged.windowID = peak.windowID;
    merged.windowName = latest.windowName;
    merged.intervalStart = std::min(earlier.intervalStart, newer.intervalStart);
    merged.intervalEnd = std::max(earlier.intervalEnd, newer.intervalEnd);
    merged.firstObservedAt = std::min(earlier.firstObservedAt, newer.firstObservedAt);
    merged.lastObservedAt = std::max(earlier.lastObservedAt, newer.lastObservedAt);
    merged.peakUsedPercent = peak.peakUsedPercent;
    merged.lastUsedPercent = latest.lastUsedPercent;
    merged.resetsAt = latest.resetsAt;
    merged.durationSeconds = latest.durationSeconds;
    merged.resetEvents = earlier.resetEvents;
    merged.resetEvents.append(newer.resetEvents);
    merged.sampleCount = earlier.sampleCount + newer.sampleCount;
    merged.intervalMinutes = peak.intervalMinutes;
    merged.peakObservedAt = pointDate(peak);
    return merged;
}

Aggregator::Aggregator(Date start, Date end, double binSeconds, HistoryCalendar calendar)
    : m_start(start), m_end(end), m_binSeconds(binSeconds), m_calendar(std::move(calendar))
{
}

std::optional<Date> Aggregator::binOf(Date point)
{
    if (m_binSeconds >= dayBinThreshold) {
        // Time-zone conversions are costly and records arrive in time order: reuse the last day.
        if (m_lastDay && !(point < m_lastDay->start) && point < m_lastDay->end)
            return m_lastDay->start;
        if (const auto day = m_calendar.dayInterval(point)) {
            m_lastDay = day;
            return day->start;
        }
    }
    // Anchored at the range's start: a point before it falls into a bin that starts before it.
    const double width = std::min(m_binSeconds, dayBinThreshold);
    const double steps = std::floor(point.timeIntervalSince(m_start) / width);
    return m_start.addingSeconds(width * steps);
}

void Aggregator::add(const UsageHistoryRecord &record)
{
    if (!(record.intervalEnd > m_start && record.intervalStart < m_end))
        return;
    Collector &collector = m_collectors[windowKey(record)];
    if (std::find(collector.recentIDs.cbegin(), collector.recentIDs.cend(), record.id) != collector.recentIDs.cend())
        return;
    collector.recentIDs.push_back(record.id);
    if (collector.recentIDs.size() > recentIDLimit)
        collector.recentIDs.pop_front();

    const auto bin = binOf(pointDate(record));
    const bool joins = collector.previous && continues(*collector.previous, record);
    if (collector.aggregate && collector.bin == bin && joins) {
        collector.aggregate = mergeForChart(*collector.aggregate, record);
    } else {
        if (collector.aggregate)
            m_result.append(std::move(*collector.aggregate));
        collector.aggregate = record;
        collector.bin = bin;
    }
    collector.previous = record;
}

QList<UsageHistoryRecord> Aggregator::finish()
{
    for (auto &collector : m_collectors) {
        if (collector.aggregate)
            m_result.append(std::move(*collector.aggregate));
        collector.aggregate.reset();
    }
    m_collectors.clear();
    std::stable_sort(m_result.begin(), m_result.end(), HistoryFileReader::recordOrder);
    return std::move(m_result);
}

QList<UsageHistoryRecord> readForChart(const QString &directory, Date start, Date end,
                                       std::optional<double> aggregationSeconds, const HistoryCalendar &calendar)
{
    if (!aggregationSeconds || !std::isfinite(*aggregationSeconds) || !(*aggregationSeconds > 0)) {
        // The range read takes records that only touch the range; a chart does not want them.
        QList<UsageHistoryRecord> records = HistoryFileReader::read(directory, start, end);
        records.removeIf(
            [&](const auto &record) { return !(record.intervalEnd > start && record.intervalStart < end); });
        return records;
    }
    if (!isValidHistoryDate(start) || !isValidHistoryDate(end))
        return {};
    const Date firstMonth = HistoryStorage::monthStart(start);
    const Date lastMonth = HistoryStorage::monthStart(end);
    Aggregator aggregator(start, end, *aggregationSeconds, calendar);
    for (const QString &path : HistoryFileReader::historyFiles(directory)) {
        const auto month = HistoryStorage::fileMonth(QFileInfo(path).fileName());
        if (!month || *month < firstMonth || *month > lastMonth)
            continue;
        HistoryFileReader::streamRecords(path, [&](const UsageHistoryRecord &record) { aggregator.add(record); });
    }
    return aggregator.finish();
}

} // namespace HistoryChartReader
