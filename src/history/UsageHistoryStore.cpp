/*
 * Publishes usage history to Qt through properties and change signals. It passes each provider
 * reading to a UsageHistoryRecorder that writes to disk, and it keeps the live windows, the
 * reset-news reference and the error text. UsageHistoryQueries does the reads, and it gets the
 * cut-off of a deletion in progress so it can hide older records. While m_removal is set, whenIdle
 * queues setting changes and recordings in m_afterRemoval, and ticks neither flush nor count the
 * folder's size. A coarse timer drives advance, which closes finished buckets and bumps the
 * revision. In demo mode there is no recorder and no timer, and firstRecordedAt comes from the
 * demo records.
 */
#include "history/UsageHistoryStore.h"

#include "history/HistoryStorage.h"
#include "history/UsageHistoryRecorder.h"
#include "history/UsageHistoryStoreRemoval.h"
#include "platform/Paths.h"
#include "platform/Settings.h"

#include <QSet>
#include <QTimer>
#include <algorithm>

namespace {

HistorySamplingInterval storedInterval()
{
    // A missing or unrecognised stored value falls back to fifteen minutes.
    return historySamplingIntervalFromRawValue(Settings::read(SettingsKeys::historySamplingMinutes))
        .value_or(HistorySamplingInterval::fifteenMinutes);
}

QList<QUuid> idsOf(const QList<UsageHistoryRecord> &records)
{
    QList<QUuid> ids;
    ids.reserve(records.size());
    for (const auto &record : records)
        ids.append(record.id);
    return ids;
}

// Returns empty for an empty list, so a demo without records has no first recorded date.
std::optional<Date> earliestFirstObserved(const QList<UsageHistoryRecord> &records)
{
    std::optional<Date> earliest;
    for (const auto &record : records) {
        if (!earliest || record.firstObservedAt < *earliest)
            earliest = record.firstObservedAt;
    }
    return earliest;
}

// A reading whose time cannot be trusted is not shown as live.
bool isTimely(const std::optional<Date> &updatedAt, Date now)
{
    // A reading counts as timely if it is at most 300 s old and at most 30 s in the future. With
    // updatedAt at 12:00:00, a now of 12:04:59 gives an age of 299 and passes. A now of 11:59:29
    // gives an age of -31 and fails.
    if (!updatedAt || !updatedAt->isFinite())
        return false;
    const double age = now.timeIntervalSince(*updatedAt);
    return age <= 300.0 && age >= -30.0;
}

} // namespace

UsageHistoryStore::UsageHistoryStore(std::optional<QString> directory, bool demo,
                                     std::optional<QList<UsageHistoryRecord>> demoRecords, QObject *parent)
    : UsageHistoryStore(Options {std::move(directory), demo, std::move(demoRecords)}, parent)
{
}

// Without a clock, Date::now is used. Without a directory, the folder "History" under the platform
// data directory is used.
UsageHistoryStore::UsageHistoryStore(Options options, QObject *parent)
    : QObject(parent), m_clock(options.clock ? options.clock : Clock(&Date::now)),
      m_deletionSteps(std::move(options.deletionSteps))
{
    m_liveNow = m_clock();
    m_directory = options.directory ? *options.directory
                                    : Paths::dataDirectory(Paths::homeDirectory()) + QStringLiteral("/History");
    HistoryReadOptions reads;
    reads.settlingSeconds = options.settlingSeconds;
    reads.parallelReads = options.parallelReads;
    m_queries = std::make_unique<UsageHistoryQueries>(UsageHistoryQueries::Options {
        m_directory, std::move(options.calendar), options.queryDelayMilliseconds, std::move(options.readChart),
        std::move(reads), [this] { return m_removal ? std::optional<Date>(m_removal->before) : std::nullopt; }});
    publishQueryAnswers();
    if (options.demoRecords)
        m_demoRecords = std::move(options.demoRecords);
    else if (options.demo)
        m_demoRecords = QList<UsageHistoryRecord> {};
    m_interval = storedInterval();
    m_recordingEnabled = Settings::read(SettingsKeys::historyRecordingEnabled);

    // A demo store returns here, before the timer is created, so it never ticks and never touches
    // the disk.
    if (m_demoRecords) {
        m_firstRecordedAt = earliestFirstObserved(*m_demoRecords);
        return;
    }

    // failureDescription turns an exception thrown by the lambda into text. If the recorder cannot
    // be opened, the store keeps running with no recorder and shows the message.
    const auto failure = failureDescription(m_directory, [this] {
        m_recorder = std::make_unique<UsageHistoryRecorder>(m_directory, m_interval);
        m_firstRecordedAt = m_recorder->firstRecordedAt();
        refreshStorageSize();
    });
    if (failure) {
        m_recorder.reset();
        m_errorMessage = QStringLiteral("历史记录暂不可用：") + *failure;
    } else if (const std::exception_ptr unfinished = m_recorder->interruptedDeletionFailure()) {
        m_errorMessage = QStringLiteral("清理未完成：")
            + failureDescription(m_directory, [&] { std::rethrow_exception(unfinished); }).value_or(QString());
    }

    // Coarse: a flush a second late changes nothing, and the system may batch wake-ups.
    m_timer = new QTimer(this);
    m_timer->setInterval(tickMilliseconds);
    m_timer->setTimerType(Qt::CoarseTimer);
    connect(m_timer, &QTimer::timeout, this, [this] { advance(m_clock()); });
    m_timer->start();
}

UsageHistoryStore::~UsageHistoryStore()
{
    // The queries are stopped before the removal is awaited.
    m_queries->stop();
    // The deletion's worker uses the recorder; it must be done before the recorder goes.
    if (m_removal)
        m_removal->wait();
}

// liveNow moves only after at least 60 s, so a tick every few seconds does not emit a change each
// time. The reset-news state is checked again on every tick. A bucket is treated as closed when
// the set of pending ids differs after the flush.
void UsageHistoryStore::advance(Date now)
{
    if (now.timeIntervalSince(m_liveNow) >= 60.0)
        setLiveNow(now);
    if (m_liveResetNews)
        updateResetNews(*m_liveResetNews, now);
    if (!m_recorder || m_removal)
        return;
    const QList<QUuid> before = idsOf(m_recorder->pendingRecords());
    // A failed flush returns before the queries learn anything, and the closed buckets stay in
    // m_unwritten for the next tick.
    if (const auto failure = failureDescription(m_directory, [&] { m_recorder->flush(now, false); })) {
        reportRecordingFailure(*failure);
        return;
    }
    if (idsOf(m_recorder->pendingRecords()) != before) {
        m_queries->archiveChanged();
        refreshStorageSize();
        bumpRevision();
    }
    m_queries->learnPreviousMonth(now);
}

// A reading older than the last accepted one for its provider is ignored. An equal time is let
// through, so changed windows with the same timestamp are still published.
void UsageHistoryStore::updateLive(ProviderBrand provider, const ProviderState &state, Date now)
{
    if (!isTimely(state.updatedAt, now))
        return;
    const auto known = m_liveUpdatedAt.constFind(provider);
    if (known != m_liveUpdatedAt.constEnd() && *known > *state.updatedAt)
        return;
    const auto windows = m_liveWindows.constFind(provider);
    if (windows == m_liveWindows.constEnd() || *windows != state.windows) {
        m_liveWindows.insert(provider, state.windows);
        emit liveWindowsChanged();
    }
    if (known == m_liveUpdatedAt.constEnd() || *known != *state.updatedAt) {
        m_liveUpdatedAt.insert(provider, *state.updatedAt);
        emit liveUpdatedAtChanged();
    }
    setLiveNow(now);
}

void UsageHistoryStore::updateResetNews(const ResetNewsState &state, Date now)
{
    m_liveResetNews = state;
    std::optional<WebsiteResetReference> candidate;
    // A reference is shown only while canShowReference holds for this now, and the signal fires
    // only when the result changes.
    if (state.canShowReference(now))
        candidate = state.reference;
    if (candidate != m_websiteReference) {
        m_websiteReference = candidate;
        emit websiteReferenceChanged();
    }
}

void UsageHistoryStore::observe(ProviderBrand provider, const ProviderState &state, Date now)
{
    updateLive(provider, state, now);
    // The live display is updated even when recording is off, in demo mode, or without a recorder.
    if (!m_recordingEnabled || m_demoRecords || !state.updatedAt || !m_recorder)
        return;
    QList<HistoryObservation> observations;
    for (const auto &window : state.windows) {
        // Windows without a usedPercent are dropped. If none are left, nothing is queued.
        if (!window.usedPercent)
            continue;
        observations.append({window.id, window.name, window.usedPercent, window.resetsAt, window.durationSeconds});
    }
    if (observations.isEmpty())
        return;
    const Date capturedAt = *state.updatedAt;
    // The values are captured by copy, so a recording held back by a deletion still has its
    // reading when it runs later.
    whenIdle([this, provider, observations, capturedAt, now] { record(provider, observations, capturedAt, now); });
}

void UsageHistoryStore::record(ProviderBrand provider, const QList<HistoryObservation> &observations, Date capturedAt,
                               Date now)
{
    // Recording may have been switched off while a deletion held the reading back.
    if (!m_recordingEnabled || !m_recorder)
        return;
    // Whole records are kept from before the call. A bucket has closed when any of their ids is no
    // longer pending.
    const QList<UsageHistoryRecord> pendingBefore = m_recorder->pendingRecords();
    const qint64 resetRevisionBefore = m_recorder->resetRevision();
    // A failed write still leaves the reading in the open buckets: publish it all the same.
    const std::optional<QString> failure
        = failureDescription(m_directory, [&] { m_recorder->observe(provider, observations, capturedAt, now); });
    setFirstRecordedAt(m_recorder->firstRecordedAt());

    const auto pendingAfter = idsOf(m_recorder->pendingRecords());
    const QSet<QUuid> stillPending(pendingAfter.cbegin(), pendingAfter.cend());
    const bool closedBucket = std::any_of(pendingBefore.cbegin(), pendingBefore.cend(),
                                          [&](const auto &record) { return !stillPending.contains(record.id); });
    if (closedBucket) {
        m_queries->archiveChanged();
        refreshStorageSize();
    }
    // A new reset revision means the reset archive changed. The size is counted again, and the
    // reset list is reread only if it is in use.
    if (m_recorder->resetRevision() != resetRevisionBefore) {
        refreshStorageSize();
        if (m_queries->resetListInUse())
            refreshResetHistory();
    }
    bumpRevision();
    // A rebuilt reset index is news, not a failure: the reading was saved.
    if (failure)
        reportRecordingFailure(*failure);
    else if (m_recorder->takeRecoveredDamagedIndex())
        setErrorMessage(HistoryStorageError(HistoryStorageError::invalidCheckpoint).localizedDescription());
    else
        setErrorMessage(std::nullopt);
}

void UsageHistoryStore::stop()
{
    m_queries->stop();
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
    // At quit the deletion's file work is finished first, then the open buckets are written.
    waitForRemoval();
    if (m_recorder) {
        // If the forced flush fails, the function returns before the size refresh, so the
        // recording failure stays the visible message.
        if (const auto failure = failureDescription(m_directory, [this] { m_recorder->flush(m_clock(), true); })) {
            reportRecordingFailure(*failure);
            return;
        }
    }
    refreshStorageSize();
}

void UsageHistoryStore::setRecordingEnabled(bool enabled)
{
    // The change waits for any deletion in progress. Turning recording off first writes every open
    // bucket, and if that fails nothing changes and the setting is not saved.
    whenIdle([this, enabled] {
        if (enabled == m_recordingEnabled)
            return;
        if (!enabled && m_recorder) {
            if (const auto failure = failureDescription(m_directory, [this] { m_recorder->flush(m_clock(), true); })) {
                setErrorMessage(QStringLiteral("记录设置未更改：") + *failure);
                return;
            }
        }
        m_queries->archiveChanged();
        m_recordingEnabled = enabled;
        emit recordingEnabledChanged();
        if (!m_demoRecords)
            Settings::write(SettingsKeys::historyRecordingEnabled, enabled);
        setErrorMessage(std::nullopt);
        refreshStorageSize();
        bumpRevision();
    });
}

void UsageHistoryStore::setInterval(HistorySamplingInterval interval)
{
    // The recorder switches interval first. If that fails, the stored setting and the published
    // interval keep their old value.
    whenIdle([this, interval] {
        if (interval == m_interval)
            return;
        if (m_recorder) {
            if (const auto failure
                = failureDescription(m_directory, [&] { m_recorder->setInterval(interval, m_clock()); })) {
                setErrorMessage(QStringLiteral("采样间隔未更改：") + *failure);
                return;
            }
        }
        m_queries->archiveChanged();
        m_interval = interval;
        emit intervalChanged();
        if (!m_demoRecords)
            Settings::write(SettingsKeys::historySamplingMinutes, static_cast<qint64>(rawValue(interval)));
        setErrorMessage(std::nullopt);
        refreshStorageSize();
        bumpRevision();
    });
}

// Without a recorder the size shows as 0. A failed count shows only if no recording failure is on
// display.
void UsageHistoryStore::refreshStorageSize()
{
    // The deletion ends with a count of its own; meanwhile the folder is in flux.
    if (m_removal)
        return;
    if (!m_recorder) {
        setStorageBytes(0);
        return;
    }
    if (const auto failure = failureDescription(m_directory, [this] { setStorageBytes(m_recorder->storageBytes()); }))
        reportReadFailure(QStringLiteral("无法读取记录大小：") + *failure);
}

void UsageHistoryStore::whenIdle(std::function<void()> operation)
{
    // Operations queued here run in arrival order once the deletion ends.
    if (m_removal)
        m_afterRemoval.append(std::move(operation));
    else
        operation();
}

// Setters publish only real changes.

void UsageHistoryStore::setRecords(QList<UsageHistoryRecord> records)
{
    if (records == m_records)
        return;
    m_records = std::move(records);
    emit recordsChanged();
}

void UsageHistoryStore::setResetHistory(QList<HistoryResetRecord> records)
{
    if (records == m_resetHistory)
        return;
    m_resetHistory = std::move(records);
    emit resetHistoryChanged();
}

void UsageHistoryStore::setIsLoading(bool value)
{
    if (value == m_isLoading)
        return;
    m_isLoading = value;
    emit isLoadingChanged();
}

void UsageHistoryStore::setIsLoadingResetHistory(bool value)
{
    if (value == m_isLoadingResetHistory)
        return;
    m_isLoadingResetHistory = value;
    emit isLoadingResetHistoryChanged();
}

void UsageHistoryStore::reportRecordingFailure(const QString &failure)
{
    // The flag is set after setErrorMessage, because setErrorMessage clears it.
    setErrorMessage(QStringLiteral("历史记录未保存：") + failure);
    m_showsRecordingFailure = true;
}

void UsageHistoryStore::reportReadFailure(QString message)
{
    // Readings that are not saved are lost for good; a failed read can be
    // asked again. On a read-only folder the reset list's read fails too, and
    // its text would otherwise take the place of the one that matters.
    if (!m_showsRecordingFailure)
        setErrorMessage(std::move(message));
}

void UsageHistoryStore::setErrorMessage(std::optional<QString> message)
{
    // The flag is cleared even when the text stays the same, so any later message counts as a new
    // one.
    m_showsRecordingFailure = false;
    if (message == m_errorMessage)
        return;
    m_errorMessage = std::move(message);
    emit errorMessageChanged();
}

void UsageHistoryStore::setStorageBytes(qint64 bytes)
{
    if (bytes == m_storageBytes)
        return;
    m_storageBytes = bytes;
    emit storageBytesChanged();
}

void UsageHistoryStore::setFirstRecordedAt(std::optional<Date> date)
{
    if (date == m_firstRecordedAt)
        return;
    m_firstRecordedAt = date;
    emit firstRecordedAtChanged();
}

void UsageHistoryStore::setLiveNow(Date now)
{
    if (now == m_liveNow)
        return;
    m_liveNow = now;
    emit liveNowChanged();
}

void UsageHistoryStore::bumpRevision()
{
    // This always emits, unlike the setters above, so even a change that leaves the published
    // values the same still signals.
    ++m_revision;
    emit revisionChanged();
}
