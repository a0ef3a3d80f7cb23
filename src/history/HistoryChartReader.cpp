/*
 * Reads usage history records for a chart, merging consecutive records of one provider and window
 * into one point per time bin while they form an unbroken run. Aggregator takes records in time
 * order through add and keeps one Collector per window with its open aggregate, its last run end
 * and its recent ids; finish returns every aggregate in record order. For a binned read,
 * readForChart folds each file alone into a MonthSummary, taken from the cache when possible and
 * otherwise built on worker threads. It then joins the summaries in path order with addMonth, and
 * falls back to add for a file whose ids repeat ones taken just before it.
 */
#include "history/HistoryChartReader.h"

#include "history/HistoryFileReader.h"
#include "history/HistoryReadCache.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <thread>

namespace {

// Bins of at least this many seconds follow the calendar days of the user's zone; shorter bins
// have a fixed width.
constexpr double dayBinThreshold = 86400.0;
// In seconds: intervals more than 1 second apart, or observations more than 300 seconds apart,
// break a run.
constexpr double runIntervalGap = 1.0;
constexpr double runObservationGap = 300.0;

// The chart time of a record: its peak reading time when present, otherwise its first observation.
Date pointDate(const UsageHistoryRecord &record)
{
    return record.peakObservedAt.value_or(record.firstObservedAt);
}

bool hasUsageDrop(const UsageHistoryRecord &record)
{
    return std::any_of(record.resetEvents.cbegin(), record.resetEvents.cend(),
                       [](const auto &event) { return event.kind == HistoryResetEvent::Kind::usageDrop; });
}

using RunEnd = HistoryChartReader::Aggregator::MonthSummary::RunEnd;
using RunStart = HistoryChartReader::Aggregator::MonthSummary::RunStart;

// What a run needs to know of the record before: not the record itself.
RunEnd runEndOf(const UsageHistoryRecord &record)
{
    return {record.intervalStart, record.intervalEnd, record.lastObservedAt, hasUsageDrop(record)};
}

RunStart runStartOf(const UsageHistoryRecord &record)
{
    return {record.intervalStart, record.firstObservedAt, hasUsageDrop(record)};
}

// A run breaks at a usage drop, at a gap between intervals or observations,
// and when the stream goes back in time.
bool continues(const RunEnd &previous, const RunStart &record)
{
    if (previous.usageDrop || record.usageDrop)
        return false;
    if (record.firstObservedAt < previous.lastObservedAt || record.intervalStart < previous.intervalStart)
        return false;
    // For example, a previous interval ending at 10:00:00 continues into one starting at 10:00:01
    // but not into one starting at 10:00:02.
    if (record.intervalStart.timeIntervalSince(previous.intervalEnd) > runIntervalGap)
        return false;
    // An observation gap of exactly 300 seconds still continues the run.
    return record.firstObservedAt.timeIntervalSince(previous.lastObservedAt) <= runObservationGap;
}

// Folds `newer` into the aggregate in place, as mergeForChart(aggregate, newer) would.
void mergeInto(UsageHistoryRecord &aggregate, const UsageHistoryRecord &newer)
{
    // Peak fields come from whichever record has the higher peak, and the aggregate keeps them on
    // a tie. Latest-state fields come from newer whenever its last observation is not earlier, so
    // newer wins a tie.
    const bool newerPeak = newer.peakUsedPercent > aggregate.peakUsedPercent;
    const bool newerLatest = newer.lastObservedAt >= aggregate.lastObservedAt;
    // Taken before any field changes, because firstObservedAt may be lowered below and pointDate
    // falls back on it.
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
    // Reset events of both records are kept, the newer ones after the older.
    if (!newer.resetEvents.isEmpty())
        aggregate.resetEvents.append(newer.resetEvents);
    aggregate.sampleCount += newer.sampleCount;
    // The merged point sits at the peak time of the winning record, or at its first observation
    // when it has none.
    aggregate.peakObservedAt = peakPoint;
}

// The last 128 ids taken for one window, oldest first, with a small
// open-addressing table over them so that a look-up is not a scan.
class RecentIDs final
{
public:
    // Table entries hold ring indices, and -1 marks an empty table slot.
    RecentIDs() { m_table.fill(empty); }

    bool contains(const QUuid &id) const
    {
        // Linear probing from the id's home slot. An empty slot ends the search, which stays
        // correct only because erase closes the gaps it leaves.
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
        // When full, the oldest ring slot is reused: its table entry is removed first, and then
        // the oldest index moves on by one.
        if (m_count == capacity) {
            slot = m_oldest;
            erase(slot);
            m_oldest = static_cast<std::int16_t>((m_oldest + 1) % capacity);
        } else {
            // For example, oldest 5 with 3 ids held gives slot 8.
            slot = static_cast<std::int16_t>((m_oldest + m_count) % capacity);
            ++m_count;
        }
        m_ring[slot] = id;
        // With at most 128 ids in 256 slots, the probe always reaches an empty slot.
        unsigned i = home(id);
        while (m_table[i] != empty)
            i = (i + 1) & mask;
        m_table[i] = slot;
    }

    // Oldest first.
    QList<QUuid> ids() const
    {
        QList<QUuid> result;
        result.reserve(m_count);
        for (int n = 0; n < m_count; ++n)
            result.append(m_ring[(m_oldest + n) % capacity]);
        return result;
    }

    static constexpr int capacity = 128;

private:
    static constexpr unsigned tableSize = 256;
    static constexpr unsigned mask = tableSize - 1;
    static constexpr std::int16_t empty = -1;

    static unsigned home(const QUuid &id)
    {
        std::uint64_t words[2];
        static_assert(sizeof(QUuid) == sizeof(words));
        std::memcpy(words, &id, sizeof words);
        // Mixes both 64-bit halves and takes the top 8 bits of the result, giving a home slot in
        // 0..255.
        const std::uint64_t mixed = (words[0] * 0x9E3779B97F4A7C15ull) ^ (words[1] * 0xC2B2AE3D27D4EB4Full);
        return static_cast<unsigned>(mixed >> 56) & mask;
    }

    // Removes the table entry of ring slot `slot`, shifting back the entries that probed past it.
    void erase(std::int16_t slot)
    {
        // Finds the table slot that holds this ring index by probing from its id's home.
        unsigned i = home(m_ring[slot]);
        while (m_table[i] != slot)
            i = (i + 1) & mask;
        // Backward-shift deletion: a later entry of the same probe cluster moves into the freed
        // slot when that slot lies on its probe path, so contains never stops early at a hole.
        for (unsigned j = (i + 1) & mask; m_table[j] != empty; j = (j + 1) & mask) {
            const unsigned wanted = home(m_ring[m_table[j]]);
            // The entry at j may move to i unless its home lies cyclically in (i, j].
            const bool stays = i <= j ? (wanted > i && wanted <= j) : (wanted > i || wanted <= j);
            if (!stays) {
                m_table[i] = m_table[j];
                i = j;
            }
        }
        // The last freed slot becomes empty and ends the cluster there.
        m_table[i] = empty;
    }

    std::array<QUuid, capacity> m_ring;
    std::array<std::int16_t, tableSize> m_table;
    // Ring index of the oldest id; together with m_count it bounds the live part of the ring.
    std::int16_t m_oldest = 0;
    int m_count = 0;
};

} // namespace

namespace HistoryChartReader {

// Per-window state of one fold.
struct Aggregator::Collector
{
    ProviderBrand provider;
    QString windowID;
    RecentIDs recentIDs;
    // The run end of the last record taken, which decides whether the next record may join the
    // aggregate.
    std::optional<RunEnd> previous;
    bool hasAggregate = false;
    // The point still open for merging; meaningful only while hasAggregate is set.
    UsageHistoryRecord aggregate;
    Date bin;
    // Kept only while one file is folded alone for a summary.
    std::optional<std::pair<RunStart, Date>> head;
    // Aggregates closed during a per-window fold, kept apart from m_result so summarize can hand
    // them to the summary.
    QList<UsageHistoryRecord> finished;
    // The first ids taken in the fold, at most 128, which addMonth checks against the ids taken
    // before the file.
    QList<QUuid> firstIDs;
    // Records taken in the fold after repeats were dropped.
    qint64 taken = 0;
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
    // Day bins use the calendar. When the calendar cannot place the point, m_anchoredDays is set
    // and the point falls back to fixed day widths counted from m_start.
    if (m_binSeconds >= dayBinThreshold) {
        // Time-zone conversions are costly and records arrive in time order: reuse the last day.
        if (m_lastDay && !(point < m_lastDay->start) && point < m_lastDay->end)
            return m_lastDay->start;
        if (const auto day = m_calendar.dayInterval(point)) {
            m_lastDay = day;
            return day->start;
        }
        m_anchoredDays = true;
    }
    // Anchored at the range's start: a point before it falls into a bin that starts before it.
    const double width = std::min(m_binSeconds, dayBinThreshold);
    const double steps = std::floor(point.timeIntervalSince(m_start) / width);
    return m_start.addingSeconds(width * steps);
}

// Gives nullptr for a window that has no collector yet; it never creates one.
Aggregator::Collector *Aggregator::existingCollector(ProviderBrand provider, const QString &windowID) const
{
    if (m_last && m_last->provider == provider && m_last->windowID == windowID)
        return m_last;
    // Up to 8 collectors a linear scan is used; beyond that the per-provider hash, which
    // collectorFor fills for every collector it creates.
    if (m_collectors.size() <= 8) {
        for (const auto &collector : m_collectors) {
            if (collector->provider == provider && collector->windowID == windowID)
                return collector.get();
        }
        return nullptr;
    }
    // Codex windows use table 0 and all other providers table 1.
    return m_byWindowID[provider == ProviderBrand::codex ? 0 : 1].value(windowID, nullptr);
}

Aggregator::Collector &Aggregator::collectorFor(ProviderBrand provider, const QString &windowID)
{
    // Records of a few windows alternate: the last one, then a short scan, then the table.
    Collector *found = existingCollector(provider, windowID);
    if (!found) {
        auto collector = std::make_unique<Collector>();
        collector->provider = provider;
        collector->windowID = windowID;
        found = collector.get();
        m_collectors.push_back(std::move(collector));
        m_byWindowID[provider == ProviderBrand::codex ? 0 : 1].insert(found->windowID, found);
    }
    m_last = found;
    return *found;
}

void Aggregator::add(const UsageHistoryRecord &record)
{
    // Only records that overlap the range are taken. The others only raise m_outside, which later
    // keeps the summary from being shared.
    if (!(record.intervalEnd > m_start && record.intervalStart < m_end)) {
        ++m_outside;
        return;
    }
    // The earliest end and latest start of the records taken decide which ranges a shared summary
    // may later serve.
    if (!m_earliestEnd || record.intervalEnd < *m_earliestEnd)
        m_earliestEnd = record.intervalEnd;
    if (!m_latestStart || record.intervalStart > *m_latestStart)
        m_latestStart = record.intervalStart;
    Collector &collector = collectorFor(record.provider, record.windowID);
    // A record whose id is among the window's last 128 ids is a repeat and is dropped.
    if (collector.recentIDs.contains(record.id))
        return;
    collector.recentIDs.push(record.id);

    const Date bin = binOf(pointDate(record));
    const RunStart start = runStartOf(record);
    // In a per-window fold, the first record's run start and bin and the first ids are kept, so
    // the fold can later be joined to what came before it.
    if (m_perWindow) {
        if (!collector.head)
            collector.head = std::make_pair(start, bin);
        if (collector.firstIDs.size() < RecentIDs::capacity)
            collector.firstIDs.append(record.id);
        ++collector.taken;
    }
    const bool joins = collector.previous && continues(*collector.previous, start);
    // A record merges only in the same bin and only when the run continues. Otherwise the open
    // aggregate is closed, into finished during a per-window fold or straight into m_result.
    if (collector.hasAggregate && collector.bin == bin && joins) {
        mergeInto(collector.aggregate, record);
    } else {
        if (collector.hasAggregate)
            (m_perWindow ? collector.finished : m_result).append(std::move(collector.aggregate));
        collector.aggregate = record;
        collector.hasAggregate = true;
        collector.bin = bin;
    }
    // Updated for every record taken, whether it merged or not.
    collector.previous = runEndOf(record);
}

QList<UsageHistoryRecord> Aggregator::finish()
{
    // Flushes every open aggregate and drops all collectors. The stable sort keeps fold order
    // among records that recordOrder ranks equal.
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

namespace {

// One text for each window id and name of a summary, not one per record.
void shareTexts(UsageHistoryRecord &record, const QString &windowID, QHash<QString, QString> &names)
{
    // Assigning the equal string lets the record share the window's implicitly shared copy, one
    // buffer per window instead of one per record.
    if (record.windowID == windowID)
        record.windowID = windowID;
    // names holds the first copy of each window name seen across the summary.
    const auto found = names.constFind(record.windowName);
    if (found != names.constEnd())
        record.windowName = *found;
    else
        names.insert(record.windowName, record.windowName);
    record.resetEvents.squeeze();
}

std::size_t bytesOf(const UsageHistoryRecord &record)
{
    // An estimate of memory use rather than an exact size: the fixed record size, fixed
    // allowances, and the reset events counted by capacity.
    return sizeof(UsageHistoryRecord) + 32
        + static_cast<std::size_t>(record.resetEvents.capacity()) * (sizeof(HistoryResetEvent) + 8);
}

} // namespace

std::shared_ptr<Aggregator::MonthSummary> Aggregator::summarize()
{
    auto summary = std::make_shared<MonthSummary>();
    summary->windows.reserve(m_collectors.size());
    QHash<QString, QString> names;
    for (const auto &collector : m_collectors) {
        // Only collectors that took at least one record in this fold become windows, since the
        // first add sets head and previous.
        if (!collector->hasAggregate || !collector->head || !collector->previous)
            continue;
        MonthSummary::Window window;
        window.provider = collector->provider;
        window.windowID = collector->windowID;
        window.head = collector->head->first;
        window.headBin = collector->head->second;
        window.finished = std::move(collector->finished);
        window.open = std::move(collector->aggregate);
        window.openBin = collector->bin;
        window.tail = *collector->previous;
        window.firstIDs = std::move(collector->firstIDs);
        // The last ids taken, at most 128, which addMonth uses when the file took 128 or more.
        window.lastIDs = collector->recentIDs.ids();
        window.taken = collector->taken;
        for (UsageHistoryRecord &record : window.finished)
            shareTexts(record, window.windowID, names);
        window.finished.squeeze();
        shareTexts(window.open, window.windowID, names);
        summary->windows.push_back(std::move(window));
    }
    // A summary may serve other ranges only when no record fell outside this range and at least
    // one record was taken.
    summary->everyRecordInside = m_outside == 0 && m_earliestEnd && m_latestStart;
    summary->earliestEnd = m_earliestEnd.value_or(Date());
    summary->latestStart = m_latestStart.value_or(Date());
    // False as soon as any point fell back to fixed day widths.
    summary->calendarDays = m_binSeconds >= dayBinThreshold && !m_anchoredDays;
    m_collectors.clear();
    m_byWindowID[0].clear();
    m_byWindowID[1].clear();
    m_last = nullptr;
    return summary;
}

std::size_t Aggregator::MonthSummary::bytes() const
{
    std::size_t total = sizeof(MonthSummary);
    for (const Window &window : windows) {
        // Each QUuid counts 16 bytes.
        total += sizeof(Window) + static_cast<std::size_t>(window.firstIDs.size() + window.lastIDs.size()) * 16;
        total += bytesOf(window.open);
        for (const UsageHistoryRecord &record : window.finished)
            total += bytesOf(record);
    }
    return total;
}

bool Aggregator::addMonth(const MonthSummary &summary)
{
    // A record of the file is dropped as a repeat only when its id is among
    // the last 128 taken before it: check the file's first ids against them.
    for (const MonthSummary::Window &window : summary.windows) {
        const Collector *collector = existingCollector(window.provider, window.windowID);
        if (!collector)
            continue;
        // A copy, so a failed check leaves the collector unchanged. Pushing each first id in turn
        // mirrors what add would hold at that record.
        RecentIDs recent = collector->recentIDs;
        for (const QUuid &id : window.firstIDs) {
            if (recent.contains(id))
                return false;
            recent.push(id);
        }
    }
    for (const MonthSummary::Window &window : summary.windows) {
        Collector &collector = collectorFor(window.provider, window.windowID);
        const bool joins = collector.previous && continues(*collector.previous, window.head);
        // When finished is not empty, its first entry is the file's first closed aggregate, the
        // one that began with the head.
        const UsageHistoryRecord &first = window.finished.isEmpty() ? window.open : window.finished.first();
        qsizetype next = 0;
        // If the file's head joins the open aggregate and the file has closed records, the merged
        // aggregate is final and the file's first closed record is skipped (next 1). With none,
        // the file's open record itself was merged and the aggregate stays open (next -1).
        if (collector.hasAggregate && collector.bin == window.headBin && joins) {
            mergeInto(collector.aggregate, first);
            if (window.finished.isEmpty()) {
                next = -1; // the file's open record went into the aggregate
            } else {
                m_result.append(std::move(collector.aggregate));
                next = 1;
            }
        } else if (collector.hasAggregate) {
            m_result.append(std::move(collector.aggregate));
        }
        if (next >= 0) {
            for (qsizetype n = next; n < window.finished.size(); ++n)
                m_result.append(window.finished.at(n));
            collector.aggregate = window.open;
            collector.hasAggregate = true;
            collector.bin = window.openBin;
        }
        collector.previous = window.tail;
        // After 128 or more records taken, the file's last ids alone make up the recent set. With
        // fewer, the file's ids follow the carried ones and push out the oldest, as add would.
        if (window.taken >= RecentIDs::capacity) {
            collector.recentIDs = RecentIDs();
            for (const QUuid &id : window.lastIDs)
                collector.recentIDs.push(id);
        } else {
            for (const QUuid &id : window.firstIDs)
                collector.recentIDs.push(id);
        }
    }
    return true;
}

namespace {

QByteArray number(double value)
{
    // 17 significant digits, so distinct doubles give distinct key texts.
    return QByteArray::number(value, 'g', 17);
}

// A summary that serves only this very range and width.
QByteArray exactKey(Date start, Date end, double width, const HistoryCalendar &calendar)
{
    QByteArray key
        = "range " + number(start.secondsSince1970()) + ' ' + number(end.secondsSince1970()) + ' ' + number(width);
    // Day bins depend on the time zone, so its id joins the key.
    if (width >= dayBinThreshold)
        key += ' ' + calendar.timeZone().id();
    return key;
}

// A summary that serves every range the file's records lie inside: day bins
// depend on the calendar only, shorter bins on where the range starts.
QByteArray sharedKey(Date start, double width, const HistoryCalendar &calendar)
{
    if (width >= dayBinThreshold)
        return "days " + calendar.timeZone().id();
    // For example, width 3600 and a start of 1000 seconds give "bins 3600 1000", since fixed bins
    // are anchored at the start.
    return "bins " + number(width) + ' ' + number(start.secondsSince1970());
}

using Summary = Aggregator::MonthSummary;

std::shared_ptr<const Summary> cachedSummary(const QString &path, const HistoryReadCache::Identity &identity,
                                             Date start, Date end, double width, const HistoryCalendar &calendar)
{
    if (auto shared = std::static_pointer_cast<const Summary>(
            HistoryReadCache::summary(path, identity, sharedKey(start, width, calendar)))) {
        // A shared summary serves only when all its records overlap this range: earliest end after
        // start and latest start before end. Otherwise the exact key is tried.
        if (shared->earliestEnd > start && shared->latestStart < end)
            return shared;
    }
    return std::static_pointer_cast<const Summary>(
        HistoryReadCache::summary(path, identity, exactKey(start, end, width, calendar)));
}

std::shared_ptr<const Summary> buildSummary(const QString &path, Date start, Date end, double width,
                                            const HistoryCalendar &calendar, const HistoryReadOptions &options)
{
    // The identity is taken before the read and compared after it, so a summary is cached only
    // when the file stayed closed and unchanged throughout.
    const auto identity = HistoryReadCache::closedIdentity(path, Date::now(), options.settlingSeconds);
    Aggregator aggregator(start, end, width, calendar);
    bool inside = true;
    const HistoryFileReader::Span span {start, end};
    aggregator.beginMonth();
    HistoryFileReader::visitRecords(
        path, span, [&](UsageHistoryRecord &record) { aggregator.add(record); }, &inside, options);
    std::shared_ptr<Summary> summary = aggregator.summarize();
    // The reader's own flag is combined with the aggregator's.
    summary->everyRecordInside = summary->everyRecordInside && inside;
    if (identity && HistoryReadCache::closedIdentity(path, Date::now(), options.settlingSeconds) == identity) {
        // Day-bin summaries that used any fixed-width fallback are cached only under the exact
        // key.
        const bool shared = summary->everyRecordInside && (width < dayBinThreshold || summary->calendarDays);
        HistoryReadCache::rememberSummary(
            path, *identity, shared ? sharedKey(start, width, calendar) : exactKey(start, end, width, calendar),
            summary, summary->bytes());
    }
    return summary;
}

} // namespace

QList<UsageHistoryRecord> readForChart(const QString &directory, Date start, Date end,
                                       std::optional<double> aggregationSeconds, const HistoryCalendar &calendar,
                                       const HistoryReadOptions &options)
{
    // Without a usable width, the overlapping records are returned unmerged.
    if (!aggregationSeconds || !std::isfinite(*aggregationSeconds) || !(*aggregationSeconds > 0)) {
        // The range read takes records that only touch the range; a chart does not want them.
        QList<UsageHistoryRecord> records;
        HistoryFileReader::forEachInRange(
            directory, start, end,
            [&](UsageHistoryRecord &record) {
                if (record.intervalEnd > start && record.intervalStart < end)
                    records.append(std::move(record));
            },
            options);
        // Sorted only when the records did not already arrive in recordOrder.
        if (!std::is_sorted(records.begin(), records.end(), HistoryFileReader::recordOrder))
            std::stable_sort(records.begin(), records.end(), HistoryFileReader::recordOrder);
        return records;
    }
    if (!isValidHistoryDate(start) || !isValidHistoryDate(end))
        return {};
    const double width = *aggregationSeconds;
    const QStringList paths = HistoryFileReader::filesForRange(directory, start, end);

    // Each file is folded alone, closed months once per run; the folds are
    // then joined in month order, which gives what one pass over all would.
    struct Part
    {
        std::shared_ptr<const Summary> summary;
        std::exception_ptr error;
    };
    std::vector<Part> parts(static_cast<std::size_t>(paths.size()));
    const Date now = Date::now();
    std::vector<std::size_t> missing;
    for (qsizetype n = 0; n < paths.size(); ++n) {
        // Closed files may come from the cache; every file still without a summary is built below.
        if (const auto identity = HistoryReadCache::closedIdentity(paths.at(n), now, options.settlingSeconds))
            parts[static_cast<std::size_t>(n)].summary
                = cachedSummary(paths.at(n), *identity, start, end, width, calendar);
        if (!parts[static_cast<std::size_t>(n)].summary)
            missing.push_back(static_cast<std::size_t>(n));
    }
    // Each thread works with a time zone of its own: the zone's data is not shared across threads.
    const QTimeZone zone(calendar.timeZone().id());
    const bool ownZones = zone.isValid();
    // Threads take indices into missing from a shared counter, so each Part is written by one
    // thread only.
    std::atomic<std::size_t> nextMissing {0};
    auto work = [&] {
        const HistoryCalendar own
            = ownZones ? HistoryCalendar(QTimeZone(calendar.timeZone().id()), calendar.firstDayOfWeek()) : calendar;
        for (std::size_t i; (i = nextMissing++) < missing.size();) {
            Part &part = parts[missing[i]];
            try {
                part.summary
                    = buildSummary(paths.at(static_cast<qsizetype>(missing[i])), start, end, width, own, options);
            } catch (...) {
                part.error = std::current_exception();
            }
        }
    };
    // Without a valid zone copy, only the calling thread works. Otherwise there are at most as
    // many threads as missing files, and at least one.
    const std::size_t threads = ownZones
        ? std::min<std::size_t>(missing.size(), static_cast<std::size_t>(std::max(1, options.parallelReads)))
        : 1;
    std::vector<std::thread> helpers;
    for (std::size_t n = 1; n < threads; ++n)
        helpers.emplace_back(work);
    // The calling thread also works, so only threads - 1 helpers are started.
    work();
    for (std::thread &helper : helpers)
        helper.join();

    Aggregator aggregator(start, end, width, calendar);
    const HistoryFileReader::Span span {start, end};
    for (std::size_t n = 0; n < parts.size(); ++n) {
        // A build failure is rethrown here, after all threads have joined, in path order.
        if (parts[n].error)
            std::rethrow_exception(parts[n].error);
        // Summaries are joined in the order of paths, each continuing the runs and recent ids left
        // by the one before.
        if (!aggregator.addMonth(*parts[n].summary)) {
            // A record repeats one taken just before the file: fold its records one by one.
            HistoryFileReader::visitRecords(
                paths.at(static_cast<qsizetype>(n)), span, [&](UsageHistoryRecord &record) { aggregator.add(record); },
                nullptr, options);
        }
    }
    return aggregator.finish();
}

} // namespace HistoryChartReader
