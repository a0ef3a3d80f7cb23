/*
 * Folds each accepted quota reading into one open bucket per provider and window for the current
 * time slot. observe() checks the reading as a whole (acceptsReading), then each window's values
 * (readingOf), then recordWindowReading merges the window into its bucket. A bucket of an earlier
 * slot is closed into m_unwritten before the new one opens, and persistHeld runs once per reading
 * when any bucket closed. Reset events come from comparing the window's previous and current
 * readings: every kind goes into the bucket, and usage drops also go to the reset archive. Disk
 * and archive errors are held and rethrown only after the whole reading is folded in.
 */
#include "history/UsageHistoryRecorder.h"

#include "history/HistoryFileReader.h"
#include "history/HistoryStorage.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>

namespace {

// Observations past the first 128 of one reading are ignored.
constexpr qsizetype maximumObservationsPerReading = 128;
// When the archive keeps failing, only the newest 1024 unarchived rows are kept.
constexpr qsizetype maximumUnarchivedResets = 1024;

bool withinBytes(const QString &text, qsizetype limit)
{
    // A UTF-16 code unit never takes more than 3 UTF-8 bytes, so short text passes without being
    // encoded. For example, 40 units × 3 = 120 ≤ 128 passes at once, while 50 units are encoded
    // and the real byte count is checked.
    return text.size() * 3 <= limit || text.toUtf8().size() <= limit;
}

// Runs `step`, keeping its failure in `failure` unless an earlier one is
// there already, instead of letting it end the reading.
void keepFirstFailure(std::exception_ptr &failure, const std::function<void()> &step)
{
    try {
        step();
    } catch (...) {
        // A later failure is swallowed while an earlier one is held.
        if (!failure)
            failure = std::current_exception();
    }
}

} // namespace

UsageHistoryRecorder::UsageHistoryRecorder(const QString &directory, HistorySamplingInterval interval)
    : m_directory(directory), m_interval(interval)
{
    HistoryStorage::ensureDirectory(m_directory);
    // A deletion cut short leaves its temporary copy behind (it may hold
    // history the user asked to delete), a replace its temporary file.
    HistoryStorage::removeLeftoverTemporaries(m_directory);
    restorePrevious();
    // Created after restorePrevious and before restoreResetBaselines. archiveResets and
    // takeRecoveredDamagedIndex do nothing while it is null.
    m_resetArchive = std::make_unique<ResetHistoryArchive>(m_directory);
    restoreResetBaselines();
    // Before anyone reads the history, so that no deleted record comes back.
    finishInterruptedDeletion();
}

UsageHistoryRecorder::~UsageHistoryRecorder() = default;

QString UsageHistoryRecorder::windowKey(ProviderBrand provider, const QString &windowID)
{
    // The provider prefix keeps the same window ID under two providers apart.
    return rawValue(provider) + u':' + windowID;
}

double UsageHistoryRecorder::slotLength(HistorySamplingInterval interval)
{
    // Minutes to seconds, e.g. 15 gives 900.
    return rawValue(interval) * 60.0;
}

// A given endingAt replaces the slot end; nullopt keeps it. naturalStart is not carried into the
// record.
UsageHistoryRecord UsageHistoryRecorder::Bucket::record(std::optional<Date> endingAt) const
{
    UsageHistoryRecord result;
    result.id = id;
    result.schemaVersion = 1;
    result.provider = provider;
    result.windowID = windowID;
    result.windowName = windowName;
    result.intervalStart = intervalStart;
    result.intervalEnd = endingAt ? *endingAt : intervalEnd;
    result.firstObservedAt = firstObservedAt;
    result.lastObservedAt = lastObservedAt;
    result.peakUsedPercent = peakUsedPercent;
    result.lastUsedPercent = lastUsedPercent;
    result.resetsAt = resetsAt;
    result.durationSeconds = durationSeconds;
    result.resetEvents = resetEvents;
    result.sampleCount = sampleCount;
    result.intervalMinutes = intervalMinutes;
    result.peakObservedAt = peakObservedAt;
    return result;
}

// Closed records not yet written come first, then the open buckets with their slot ends. The
// stable sort keeps this order among records that recordOrder ranks equal.
QList<UsageHistoryRecord> UsageHistoryRecorder::pendingRecords() const
{
    QList<UsageHistoryRecord> records = m_unwritten;
    records.reserve(m_unwritten.size() + m_pending.size());
    for (const Bucket &bucket : m_pending)
        records.append(bucket.record(std::nullopt));
    std::stable_sort(records.begin(), records.end(), HistoryFileReader::recordOrder);
    return records;
}

bool UsageHistoryRecorder::LastObservation::isValid() const
{
    // Applies the same limits as readingOf, but resetsAt only has to be a valid date, not one
    // later than now.
    return !windowID.isEmpty() && withinBytes(windowID, 128) && withinBytes(windowName, 256)
        && isValidHistoryDate(observedAt) && usedPercent >= 0.0 && usedPercent <= 100.0
        && (!resetsAt || isValidHistoryDate(*resetsAt))
        && (!durationSeconds || (std::isfinite(*durationSeconds) && *durationSeconds > 0.0));
}

QList<HistoryResetEvent> UsageHistoryRecorder::events(const LastObservation &previous, const LastObservation &current)
{
    // Example: previous 40% with resetsAt 12:00 read at 11:50, current 39% with resetsAt 17:00
    // read at 12:01. The drop of 1 is small, but the deadline moved and the prior deadline passed,
    // so usageDrop, deadlineChanged and priorDeadlinePassed are all emitted.
    const double drop = previous.usedPercent - current.usedPercent;
    const bool deadlineMoved = previous.resetsAt && current.resetsAt
        && std::fabs(previous.resetsAt->timeIntervalSince(*current.resetsAt)) >= 60.0;
    const bool priorDeadlinePassed
        = previous.resetsAt && previous.observedAt < *previous.resetsAt && *previous.resetsAt <= current.observedAt;
    const bool appearedOrVanished = previous.resetsAt.has_value() != current.resetsAt.has_value();

    QList<HistoryResetEvent::Kind> kinds;
    // Three ways to count a usage reset: any drop of at least 5 points, a small drop that comes
    // with a deadline change, or a fall of at least 1 point to 1% or less (e.g. 2% → 0.5%).
    if (drop >= 5.0 || (drop > 0.01 && (deadlineMoved || priorDeadlinePassed))
        || (current.usedPercent <= 1.0 && drop >= 1.0))
        kinds.append(HistoryResetEvent::Kind::usageDrop);
    if (deadlineMoved || appearedOrVanished)
        kinds.append(HistoryResetEvent::Kind::deadlineChanged);
    if (priorDeadlinePassed)
        kinds.append(HistoryResetEvent::Kind::priorDeadlinePassed);

    QList<HistoryResetEvent> result;
    // Each kind gives one event with its own UUID; all of them carry both readings' values.
    for (const HistoryResetEvent::Kind kind : std::as_const(kinds)) {
        result.append(HistoryResetEvent {QUuid::createUuid(), kind, current.observedAt, previous.observedAt,
                                         previous.usedPercent, current.usedPercent, previous.resetsAt,
                                         current.resetsAt});
    }
    return result;
}

void UsageHistoryRecorder::addEvent(QList<HistoryResetEvent> &events, const HistoryResetEvent &event)
{
    // Room left: every event gets in.
    if (events.size() < maximumResetEventsPerBucket) {
        events.append(event);
        return;
    }
    // Full: a usage reset still gets in, in place of the oldest event of another kind.
    if (event.kind != HistoryResetEvent::Kind::usageDrop)
        return;
    // Events are appended in time order, so the first non-drop found is the oldest one. When every
    // stored event is a drop, the new drop is left out.
    const auto other = std::find_if(events.begin(), events.end(), [](const HistoryResetEvent &e) {
        return e.kind != HistoryResetEvent::Kind::usageDrop;
    });
    if (other == events.end())
        return;
    events.erase(other);
    events.append(event);
}

void UsageHistoryRecorder::archiveResets(const QList<HistoryResetRecord> &rows)
{
    // Rows held from a failed append are tried again first, ahead of the new ones.
    QList<HistoryResetRecord> batch = m_unarchivedResets + rows;
    if (batch.isEmpty() || !m_resetArchive)
        return;
    try {
        // The revision grows by whatever append returns. The held rows are cleared only when that
        // append succeeded.
        m_resetRevision += m_resetArchive->append(batch);
        m_unarchivedResets.clear();
    } catch (...) {
        // Example: 1000 held rows plus 30 new ones make 1030, so the 6 oldest are dropped before
        // rethrowing.
        if (batch.size() > maximumUnarchivedResets)
            batch.remove(0, batch.size() - maximumUnarchivedResets);
        m_unarchivedResets = std::move(batch);
        throw;
    }
}

void UsageHistoryRecorder::observe(ProviderBrand provider, const QList<HistoryObservation> &observations,
                                   Date capturedAt, Date now)
{
    if (!acceptsReading(provider, capturedAt, now))
        return;
    // Times are stored in milliseconds: keep only values that read back exactly.
    capturedAt = representableHistoryDate(capturedAt);

    // Neither a failing disk nor errors of the reset archive may cost the
    // reading: it is folded into its bucket whole, and the first error is
    // reported at the end.
    std::exception_ptr writeFailure;
    std::exception_ptr archiveFailure;
    // A flush failure is held, and the reading is still folded in.
    keepFirstFailure(writeFailure, [&] { flush(now, false); });
    bool closedBucket = false;
    QSet<QString> seen;
    const qsizetype count = std::min(observations.size(), maximumObservationsPerReading);
    for (qsizetype i = 0; i < count; ++i) {
        const HistoryObservation &observation = observations.at(i);
        // Only the first observation of a window ID in one reading counts.
        if (seen.contains(observation.windowID))
            continue;
        seen.insert(observation.windowID);
        const std::optional<LastObservation> current = readingOf(provider, observation, capturedAt, now);
        if (current && recordWindowReading(*current, archiveFailure))
            closedBucket = true;
    }
    // Set even when no window was valid, so a later reading with the same or an earlier capturedAt
    // is refused.
    m_acceptedAt[provider] = capturedAt;

    // Skipped after a flush failure. The closed records stay in m_unwritten for a later write.
    if (closedBucket && !writeFailure)
        keepFirstFailure(writeFailure, [this] { persistHeld(); });
    // A write failure is reported ahead of an archive failure.
    if (writeFailure)
        std::rethrow_exception(writeFailure);
    if (archiveFailure)
        std::rethrow_exception(archiveFailure);
}

bool UsageHistoryRecorder::takeRecoveredDamagedIndex()
{
    return m_resetArchive && m_resetArchive->takeRecoveredDamagedIndex();
}

bool UsageHistoryRecorder::acceptsReading(ProviderBrand provider, Date capturedAt, Date now) const
{
    if (!isValidHistoryDate(capturedAt) || !isValidHistoryDate(now))
        return false;
    // Takes readings at most 300 s old and at most 30 s ahead of now. The negated comparisons also
    // refuse a NaN interval.
    if (!(now.timeIntervalSince(capturedAt) <= 300.0) || !(capturedAt.timeIntervalSince(now) <= 30.0))
        return false;
    const auto accepted = m_acceptedAt.find(provider);
    // Readings must be strictly newer than the provider's last accepted one.
    return accepted == m_acceptedAt.end() || capturedAt > accepted->second;
}

std::optional<UsageHistoryRecorder::LastObservation>
UsageHistoryRecorder::readingOf(ProviderBrand provider, const HistoryObservation &observation, Date capturedAt,
                                Date now)
{
    // A missing, out-of-range or NaN percentage rejects this window.
    if (!observation.usedPercent || !(*observation.usedPercent >= 0.0 && *observation.usedPercent <= 100.0))
        return std::nullopt;
    if (observation.windowID.isEmpty() || !withinBytes(observation.windowID, 128)
        || !withinBytes(observation.name, 256))
        return std::nullopt;
    // A reset time must lie after now; an invalid duration is only dropped, and the reading is
    // kept.
    if (observation.resetsAt && !(isValidHistoryDate(*observation.resetsAt) && *observation.resetsAt > now))
        return std::nullopt;
    std::optional<double> duration;
    if (observation.durationSeconds && std::isfinite(*observation.durationSeconds)
        && *observation.durationSeconds > 0.0)
        duration = observation.durationSeconds;
    std::optional<Date> resetsAt;
    if (observation.resetsAt)
        resetsAt = representableHistoryDate(*observation.resetsAt);
    return LastObservation {
        provider, observation.windowID, observation.name, capturedAt, *observation.usedPercent, resetsAt, duration};
}

bool UsageHistoryRecorder::recordWindowReading(const LastObservation &current, std::exception_ptr &archiveFailure)
{
    if (!m_firstRecordedAt || current.observedAt < *m_firstRecordedAt)
        m_firstRecordedAt = current.observedAt;
    const QString key = windowKey(current.provider, current.windowID);
    const auto previous = m_previous.constFind(key);
    // A window reading that is not newer than its baseline is ignored and closes nothing.
    if (previous != m_previous.constEnd() && !(current.observedAt > previous->observedAt))
        return false;

    const double slot = slotLength(m_interval);
    // Floors to the slot boundary: with a 900 s slot, 1000 s since the epoch gives a start of 900.
    const Date slotStart(std::floor(current.observedAt.secondsSince1970() / slot) * slot);
    // Closing first makes bucketWith open a fresh bucket for the new slot.
    const bool closed = closeBucketOfOtherSlot(key, slotStart);
    Bucket bucket = bucketWith(key, current, slotStart);
    if (previous != m_previous.constEnd())
        addResetEvents(bucket, *previous, current, archiveFailure);
    // Counted after merging, so a new bucket starts at one sample.
    ++bucket.sampleCount;
    m_pending.insert(key, bucket);
    m_previous.insert(key, current);
    return closed;
}

bool UsageHistoryRecorder::closeBucketOfOtherSlot(const QString &key, Date slotStart)
{
    const auto open = m_pending.find(key);
    // Compares naturalStart, because intervalStart may have been moved by the segment floor or an
    // earlier reading.
    if (open == m_pending.end() || open->naturalStart == slotStart)
        return false;
    m_unwritten.append(open->record(std::nullopt));
    m_pending.erase(open);
    return true;
}

UsageHistoryRecorder::Bucket UsageHistoryRecorder::bucketWith(const QString &key, const LastObservation &reading,
                                                              Date slotStart) const
{
    const auto open = m_pending.constFind(key);
    if (open != m_pending.constEnd()) {
        Bucket bucket = *open;
        // Only a strict rise moves the peak, so peakObservedAt keeps the first time the peak was
        // reached.
        if (reading.usedPercent > bucket.peakUsedPercent) {
            bucket.peakUsedPercent = reading.usedPercent;
            bucket.peakObservedAt = reading.observedAt;
        }
        bucket.lastObservedAt = reading.observedAt;
        bucket.lastUsedPercent = reading.usedPercent;
        bucket.windowName = reading.windowName;
        bucket.resetsAt = reading.resetsAt;
        bucket.durationSeconds = reading.durationSeconds;
        return bucket;
    }
    Bucket bucket;
    bucket.id = QUuid::createUuid();
    bucket.provider = reading.provider;
    bucket.windowID = reading.windowID;
    bucket.windowName = reading.windowName;
    bucket.naturalStart = slotStart;
    bucket.intervalEnd = slotStart.addingSeconds(slotLength(m_interval));
    // After an interval change at 10:07, a 15-minute slot from 10:00 starts at 10:07. The min with
    // observedAt never lets the start pass the first reading.
    const Date start = m_segmentFloor ? std::max(slotStart, *m_segmentFloor) : slotStart;
    bucket.intervalStart = std::min(start, reading.observedAt);
    bucket.firstObservedAt = bucket.lastObservedAt = bucket.peakObservedAt = reading.observedAt;
    bucket.peakUsedPercent = bucket.lastUsedPercent = reading.usedPercent;
    bucket.resetsAt = reading.resetsAt;
    bucket.durationSeconds = reading.durationSeconds;
    bucket.intervalMinutes = rawValue(m_interval);
    return bucket;
}

void UsageHistoryRecorder::addResetEvents(Bucket &bucket, const LastObservation &previous,
                                          const LastObservation &current, std::exception_ptr &archiveFailure)
{
    const QList<HistoryResetEvent> found = events(previous, current);
    QList<HistoryResetRecord> rows;
    for (const HistoryResetEvent &event : found) {
        // Only usage drops become archive rows.
        if (event.kind != HistoryResetEvent::Kind::usageDrop)
            continue;
        rows.append(HistoryResetRecord {event.id, 1, current.provider, current.windowID, current.windowName,
                                        event.observedAt, event.previousObservedAt, event.previousUsedPercent,
                                        event.usedPercent, event.previousResetsAt, event.resetsAt,
                                        current.durationSeconds});
    }
    // An archive failure is held, and the events still go into the bucket.
    keepFirstFailure(archiveFailure, [&] { archiveResets(rows); });
    for (const HistoryResetEvent &event : found)
        addEvent(bucket.resetEvents, event);
}

void UsageHistoryRecorder::setInterval(HistorySamplingInterval interval, Date at)
{
    if (interval == m_interval)
        return;
    at = representableHistoryDate(at);
    // Open buckets are flushed at the switch time under the old interval. The floor then keeps the
    // next buckets from starting before the switch.
    flush(at, true);
    m_interval = interval;
    m_segmentFloor = at;
}
