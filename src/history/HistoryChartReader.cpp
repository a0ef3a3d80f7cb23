#include "history/HistoryChartReader.h"

#include "history/HistoryFileReader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr double dayBinThreshold = 86400.0;
constexpr double runIntervalGap = 1.0;
constexpr double runObservationGap = 300.0;

Date pointDate(const UsageHistoryRecord &record)
{
    return record.peakObservedAt.value_or(record.firstObservedAt);
}

bool hasUsageDrop(const UsageHistoryRecord &record)
{
    return std::any_of(record.resetEvents.cbegin(), record.resetEvents.cend(),
                       [](const auto &event) { return event.kind == HistoryResetEvent::Kind::usageDrop; });
}

// What a run needs to know of the record before: not the record itself.
struct RunEnd
{
    Date intervalStart;
    Date intervalEnd;
    Date lastObservedAt;
    bool usageDrop = false;

    static RunEnd of(const UsageHistoryRecord &record)
    {
        return {record.intervalStart, record.intervalEnd, record.lastObservedAt, hasUsageDrop(record)};
    }
};

// A run breaks at a usage drop, at a gap between intervals or observations,
// and when the stream goes back in time.
bool continues(const RunEnd &previous, const UsageHistoryRecord &record)
{
    if (previous.usageDrop || hasUsageDrop(record))
        return false;
    if (record.firstObservedAt < previous.lastObservedAt || record.intervalStart < previous.intervalStart)
        return false;
    if (record.intervalStart.timeIntervalSince(previous.intervalEnd) > runIntervalGap)
        return false;
    return record.firstObservedAt.timeIntervalSince(previous.lastObservedAt) <= runObservationGap;
}

// Folds `newer` into the aggregate in place, as mergeForChart(aggregate, newer) would.
void mergeInto(UsageHistoryRecord &aggregate, const UsageHistoryRecord &newer)
{
    const bool newerPeak = newer.peakUsedPercent > aggregate.peakUsedPercent;
    const bool newerLatest = newer.lastObservedAt >= aggregate.lastObservedAt;
    const Date peakPoint = pointDate(newerPeak ? newer : aggregate);
    if (newerPeak) {
        aggregate.id = newer.id;
        aggregate.schemaVersion = newer.schemaVersion;
        aggregate.provider = newer.provider;
        if (aggregate.windowID != newer.windowID)
            aggregate.windowID = newer.windowID;
        aggregate.peakUsedPercent = newer.peakUsedPercent;
        aggregate.intervalMinutes = newer.intervalMinutes;
    }
    if (newerLatest) {
        if (aggregate.windowName != newer.windowName)
            aggregate.windowName = newer.windowName;
        aggregate.lastUsedPercent = newer.lastUsedPercent;
        aggregate.resetsAt = newer.resetsAt;
        aggregate.durationSeconds = newer.durationSeconds;
    }
    if (newer.intervalStart < aggregate.intervalStart)
        aggregate.intervalStart = newer.intervalStart;
    if (aggregate.intervalEnd < newer.intervalEnd)
        aggregate.intervalEnd = newer.intervalEnd;
    if (newer.firstObservedAt < aggregate.firstObservedAt)
        aggregate.firstObservedAt = newer.firstObservedAt;
    if (aggregate.lastObservedAt < newer.lastObservedAt)
        aggregate.lastObservedAt = newer.lastObservedAt;
    if (!newer.resetEvents.isEmpty())
        aggregate.resetEvents.append(newer.resetEvents);
    aggregate.sampleCount += newer.sampleCount;
    aggregate.peakObservedAt = peakPoint;
}

// The last 128 ids taken for one window, oldest first, with a small
// open-addressing table over them so that a look-up is not a scan.
class RecentIDs final
{
public:
    RecentIDs() { m_table.fill(empty); }

    bool contains(const QUuid &id) const
    {
        for (unsigned i = home(id); m_table[i] != empty; i = (i + 1) & mask) {
            if (m_ring[m_table[i]] == id)
                return true;
        }
        return false;
    }

    // Takes an id that is not in the set, dropping the oldest beyond 128.
    void push(const QUuid &id)
    {
        std::int16_t slot;
        if (m_count == capacity) {
            slot = m_oldest;
            erase(slot);
            m_oldest = static_cast<std::int16_t>((m_oldest + 1) % capacity);
        } else {
            slot = static_cast<std::int16_t>((m_oldest + m_count) % capacity);
            ++m_count;
        }
        m_ring[slot] = id;
        unsigned i = home(id);
        while (m_table[i] != empty)
            i = (i + 1) & mask;
        m_table[i] = slot;
    }

private:
    static constexpr int capacity = 128;
    static constexpr unsigned tableSize = 256;
    static constexpr unsigned mask = tableSize - 1;
    static constexpr std::int16_t empty = -1;

    static unsigned home(const QUuid &id)
    {
        std::uint64_t words[2];
        static_assert(sizeof(QUuid) == sizeof(words));
        std::memcpy(words, &id, sizeof words);
        const std::uint64_t mixed = (words[0] * 0x9E3779B97F4A7C15ull) ^ (words[1] * 0xC2B2AE3D27D4EB4Full);
        return static_cast<unsigned>(mixed >> 56) & mask;
    }

    // Removes the table entry of ring slot `slot`, shifting back the entries that probed past it.
    void erase(std::int16_t slot)
    {
        unsigned i = home(m_ring[slot]);
        while (m_table[i] != slot)
            i = (i + 1) & mask;
        for (unsigned j = (i + 1) & mask; m_table[j] != empty; j = (j + 1) & mask) {
            const unsigned wanted = home(m_ring[m_table[j]]);
            // The entry at j may move to i unless its home lies cyclically in (i, j].
            const bool stays = i <= j ? (wanted > i && wanted <= j) : (wanted > i || wanted <= j);
            if (!stays) {
                m_table[i] = m_table[j];
                i = j;
            }
        }
        m_table[i] = empty;
    }

    std::array<QUuid, capacity> m_ring;
    std::array<std::int16_t, tableSize> m_table;
    std::int16_t m_oldest = 0;
    int m_count = 0;
};

} // namespace

namespace HistoryChartReader {

struct Aggregator::Collector
{
    HistoryProvider provider;
    QString windowID;
    RecentIDs recentIDs;
    std::optional<RunEnd> previous;
    bool hasAggregate = false;
    UsageHistoryRecord aggregate;
    Date bin;
};

UsageHistoryRecord mergeForChart(const UsageHistoryRecord &earlier, const UsageHistoryRecord &newer)
{
    UsageHistoryRecord merged = earlier;
    mergeInto(merged, newer);
    return merged;
}

Aggregator::Aggregator(Date start, Date end, double binSeconds, HistoryCalendar calendar)
    : m_start(start), m_end(end), m_binSeconds(binSeconds), m_calendar(std::move(calendar))
{
}

Aggregator::~Aggregator() = default;

Date Aggregator::binOf(Date point)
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

Aggregator::Collector &Aggregator::collectorFor(const UsageHistoryRecord &record)
{
    // Records of a few windows alternate: the last one, then a short scan, then the table.
    if (m_last && m_last->provider == record.provider && m_last->windowID == record.windowID)
        return *m_last;
    auto &byWindowID = m_byWindowID[record.provider == HistoryProvider::codex ? 0 : 1];
    Collector *found = nullptr;
    if (m_collectors.size() <= 8) {
        for (const auto &collector : m_collectors) {
            if (collector->provider == record.provider && collector->windowID == record.windowID) {
                found = collector.get();
                break;
            }
        }
    } else {
        found = byWindowID.value(record.windowID, nullptr);
    }
    if (!found) {
        auto collector = std::make_unique<Collector>();
        collector->provider = record.provider;
        collector->windowID = record.windowID;
        found = collector.get();
        m_collectors.push_back(std::move(collector));
        byWindowID.insert(found->windowID, found);
    }
    m_last = found;
    return *found;
}

void Aggregator::add(const UsageHistoryRecord &record)
{
    if (!(record.intervalEnd > m_start && record.intervalStart < m_end))
        return;
    Collector &collector = collectorFor(record);
    if (collector.recentIDs.contains(record.id))
        return;
    collector.recentIDs.push(record.id);

    const Date bin = binOf(pointDate(record));
    const bool joins = collector.previous && continues(*collector.previous, record);
    if (collector.hasAggregate && collector.bin == bin && joins) {
        mergeInto(collector.aggregate, record);
    } else {
        if (collector.hasAggregate)
            m_result.append(std::move(collector.aggregate));
        collector.aggregate = record;
        collector.hasAggregate = true;
        collector.bin = bin;
    }
    collector.previous = RunEnd::of(record);
}

QList<UsageHistoryRecord> Aggregator::finish()
{
    for (const auto &collector : m_collectors) {
        if (collector->hasAggregate)
            m_result.append(std::move(collector->aggregate));
        collector->hasAggregate = false;
    }
    m_collectors.clear();
    m_byWindowID[0].clear();
    m_byWindowID[1].clear();
    m_last = nullptr;
    std::stable_sort(m_result.begin(), m_result.end(), HistoryFileReader::recordOrder);
    return std::move(m_result);
}

QList<UsageHistoryRecord> readForChart(const QString &directory, Date start, Date end,
                                       std::optional<double> aggregationSeconds, const HistoryCalendar &calendar)
{
    if (!aggregationSeconds || !std::isfinite(*aggregationSeconds) || !(*aggregationSeconds > 0)) {
        // The range read takes records that only touch the range; a chart does not want them.
        QList<UsageHistoryRecord> records;
        HistoryFileReader::forEachInRange(directory, start, end, [&](UsageHistoryRecord &record) {
            if (record.intervalEnd > start && record.intervalStart < end)
                records.append(std::move(record));
        });
        if (!std::is_sorted(records.begin(), records.end(), HistoryFileReader::recordOrder))
            std::stable_sort(records.begin(), records.end(), HistoryFileReader::recordOrder);
        return records;
    }
    if (!isValidHistoryDate(start) || !isValidHistoryDate(end))
        return {};
    Aggregator aggregator(start, end, *aggregationSeconds, calendar);
    const HistoryFileReader::Span span {start, end};
    for (const QString &path : HistoryFileReader::filesForRange(directory, start, end))
        HistoryFileReader::visitRecords(path, span, [&](UsageHistoryRecord &record) { aggregator.add(record); });
    return aggregator.finish();
}

} // namespace HistoryChartReader
