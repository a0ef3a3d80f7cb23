#pragma once

#include "history/HistoryDeletion.h"
#include "history/HistoryRecords.h"
#include "history/ResetHistoryArchive.h"
#include "platform/Date.h"

#include <QHash>
#include <QList>
#include <QString>

#include <exception>
#include <map>
#include <memory>
#include <optional>

// Turns the quota readings of both providers into the usage history: one open
// sampling bucket per window and time slot, closed into a line of the monthly
// usage file of its UTC month, reset detection between successive readings of
// a window, and the checkpoint "latest.json" from which a restart goes on.
// Main thread only; not shared between threads.
class UsageHistoryRecorder final
{
public:
    // Opens (creating with 0700) the folder, finishes a deletion that the
    // previous run left unfinished and restores that run's state.
    UsageHistoryRecorder(const QString &directory, HistorySamplingInterval interval);
    ~UsageHistoryRecorder();

    void observe(ProviderBrand provider, const QList<HistoryObservation> &observations, Date capturedAt, Date now);
    void flush(Date now, bool force);
    void setInterval(HistorySamplingInterval interval, Date at);
    // Deletes the history before a date, through HistoryDeletion;
    // `observer` hears of each step as it is reached.
    void remove(Date before, Date at, const HistoryDeletion::StepObserver &observer = {});
    // Why the deletion that an earlier run left unfinished could not be
    // finished when this recorder opened the folder; null when nothing was left.
    std::exception_ptr interruptedDeletionFailure() const { return m_interruptedDeletionFailure; }
    // True once after the reset index had to be rebuilt from its rows: the
    // history is whole again, but the user hears of the damage.
    bool takeRecoveredDamagedIndex();

    QList<UsageHistoryRecord> pendingRecords() const;
    std::optional<Date> firstRecordedAt() const { return m_firstRecordedAt; }
    qint64 resetRevision() const { return m_resetRevision; }
    HistorySamplingInterval interval() const { return m_interval; }
    const QString &directory() const { return m_directory; }

    qint64 storageBytes() const;
    static qint64 storageBytes(const QString &directory);

    // The last accepted reading of one window: the baseline of reset detection.
    struct LastObservation
    {
        ProviderBrand provider = ProviderBrand::codex;
        QString windowID;
        QString windowName;
        Date observedAt;
        double usedPercent = 0.0;
        std::optional<Date> resetsAt;
        std::optional<double> durationSeconds;

        bool operator==(const LastObservation &) const = default;
        bool isValid() const;
        QByteArray toJson() const;
        static LastObservation fromJson(const QJsonObject &object);
    };

    struct Checkpoint
    {
        qint64 version = 1;
        std::optional<Date> firstRecordedAt;
        QList<LastObservation> observations;
    };

    static QList<HistoryResetEvent> events(const LastObservation &previous, const LastObservation &current);
    static bool valid(const UsageHistoryRecord &record) { return isValidUsageRecord(record); }
    static QString windowKey(ProviderBrand provider, const QString &windowID);
    static double slotLength(HistorySamplingInterval interval);

    // Events kept per bucket at most, so that a record stays far below the
    // line limit of the readers even for a window that flaps all day.
    static constexpr qsizetype maximumResetEventsPerBucket = 256;

private:
    struct Bucket
    {
        QUuid id;
        ProviderBrand provider = ProviderBrand::codex;
        QString windowID;
        QString windowName;
        Date naturalStart;
        Date intervalStart;
        Date intervalEnd;
        Date firstObservedAt;
        Date lastObservedAt;
        double peakUsedPercent = 0.0;
        Date peakObservedAt;
        double lastUsedPercent = 0.0;
        std::optional<Date> resetsAt;
        std::optional<double> durationSeconds;
        QList<HistoryResetEvent> resetEvents;
        qint64 sampleCount = 0;
        qint64 intervalMinutes = 15;

        UsageHistoryRecord record(std::optional<Date> endingAt) const;
    };

    // The steps of observe(): whether the reading as a whole is taken, one
    // window's reading if it is valid, and folding that into its bucket.
    bool acceptsReading(ProviderBrand provider, Date capturedAt, Date now) const;
    static std::optional<LastObservation> readingOf(ProviderBrand provider, const HistoryObservation &observation,
                                                    Date capturedAt, Date now);
    // True when the reading closed the window's bucket of an earlier slot.
    bool recordWindowReading(const LastObservation &current, std::exception_ptr &archiveFailure);
    // Closes the window's open bucket when it belongs to another slot; true when it did.
    bool closeBucketOfOtherSlot(const QString &key, Date slotStart);
    // The window's open bucket with the reading folded in, or a new one for the slot.
    Bucket bucketWith(const QString &key, const LastObservation &reading, Date slotStart) const;
    // The resets between the two readings: into the bucket, and the usage resets into the archive.
    void addResetEvents(Bucket &bucket, const LastObservation &previous, const LastObservation &current,
                        std::exception_ptr &archiveFailure);

    // Appends the closed records not yet on disk, then rewrites the checkpoint.
    void persistHeld();
    Checkpoint loadCheckpoint() const;
    void writeCheckpoint(const Checkpoint &checkpoint) const;
    void restorePrevious();
    void restoreResetBaselines();
    void finishInterruptedDeletion();
    void archiveResets(const QList<HistoryResetRecord> &rows);
    static void addEvent(QList<HistoryResetEvent> &events, const HistoryResetEvent &event);

    QString m_directory;
    HistorySamplingInterval m_interval;
    std::optional<Date> m_firstRecordedAt;
    QHash<QString, Bucket> m_pending;
    // Closed buckets whose lines could not be appended yet, and the last
    // observations of lines appended since the checkpoint was last written:
    // a failing disk costs no reading, and no line is ever appended twice.
    QList<UsageHistoryRecord> m_unwritten;
    QHash<QString, LastObservation> m_uncheckpointed;
    QHash<QString, LastObservation> m_previous;
    std::map<ProviderBrand, Date> m_acceptedAt;
    std::optional<Date> m_segmentFloor;
    std::unique_ptr<ResetHistoryArchive> m_resetArchive;
    qint64 m_resetRevision = 0;
    // Reset rows the archive could not store yet; retried with the next reading.
    QList<HistoryResetRecord> m_unarchivedResets;
    std::exception_ptr m_interruptedDeletionFailure;
};
