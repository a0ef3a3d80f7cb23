#pragma once

#include "history/HistoryCalendar.h"
#include "history/HistoryDeletion.h"
#include "history/HistoryReadOptions.h"
#include "history/HistoryRecords.h"
#include "history/UsageHistoryQueries.h"
#include "platform/Date.h"
#include "quota/QuotaTypes.h"
#include "reset_news/ResetNewsState.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QTimer;
class UsageHistoryRecorder;

// The main-thread face of the usage history: it records every quota reading
// through its recorder, keeps the live values the history view shows,
// publishes the answers of its chart and reset-list queries
// (UsageHistoryQueries), and turns every failure into one text in
// errorMessage. No operation throws.
class UsageHistoryStore final : public QObject
{
    Q_OBJECT

public:
    using ChartRead = UsageHistoryQueries::ChartRead;

    struct Options
    {
        // The history folder; "History" in the data directory when absent.
        std::optional<QString> directory;
        bool demo = false;
        std::optional<QList<UsageHistoryRecord>> demoRecords;
        Clock clock = &Date::now;
        // The user's calendar for chart day bins, asked at every query.
        std::function<HistoryCalendar()> calendar = &HistoryCalendar::current;
        int queryDelayMilliseconds = 120;
        // The chart read, run off the main thread; the history files' own when empty.
        ChartRead readChart = {};
        // Hears of each step of a deletion, on the deleting thread.
        HistoryDeletion::StepObserver deletionSteps = {};
        // How long a closed month's file is left alone before the reads keep
        // what they learn of it; a test's files are moments old.
        double settlingSeconds = HistoryReadOptions::defaultSettlingSeconds;
        // How many files a chart read summarises at once.
        int parallelReads = HistoryReadOptions::defaultParallelReads;
    };

    explicit UsageHistoryStore(Options options, QObject *parent = nullptr);
    UsageHistoryStore(std::optional<QString> directory, bool demo,
                      std::optional<QList<UsageHistoryRecord>> demoRecords = std::nullopt, QObject *parent = nullptr);
    ~UsageHistoryStore() override;

    static constexpr int tickMilliseconds = 15000;

    // Published values.
    const QList<UsageHistoryRecord> &records() const { return m_records; }
    const QList<HistoryResetRecord> &resetHistory() const { return m_resetHistory; }
    bool isLoadingResetHistory() const { return m_isLoadingResetHistory; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    HistorySamplingInterval interval() const { return m_interval; }
    qint64 storageBytes() const { return m_storageBytes; }
    std::optional<Date> firstRecordedAt() const { return m_firstRecordedAt; }
    qint64 revision() const { return m_revision; }
    bool recordingEnabled() const { return m_recordingEnabled; }
    const QMap<ProviderBrand, QList<QuotaWindow>> &liveWindows() const { return m_liveWindows; }
    const QMap<ProviderBrand, Date> &liveUpdatedAt() const { return m_liveUpdatedAt; }
    const std::optional<WebsiteResetReference> &websiteReference() const { return m_websiteReference; }
    Date liveNow() const { return m_liveNow; }

    QString directory() const { return m_directory; }
    bool isDemo() const { return m_demoRecords.has_value(); }
    bool hasRecorder() const { return m_recorder != nullptr; }
    // The 15 s flush timer; absent in demo mode.
    const QTimer *timer() const { return m_timer; }

    void observe(ProviderBrand provider, const ProviderState &state, Date now);
    void updateLive(ProviderBrand provider, const ProviderState &state, Date now);
    void updateResetNews(const ResetNewsState &state, Date now);
    void stop();
    void setRecordingEnabled(bool enabled);
    void setInterval(HistorySamplingInterval interval);

    // Chart records for [start, end], bins of `aggregationSeconds` when given.
    void refresh(Date start, Date end, std::optional<double> aggregationSeconds);
    void refreshResetHistory();
    void closePanel();
    // Deletes the history before `before`. The file work runs off the main
    // thread; readings that arrive meanwhile are recorded once it is done.
    void removeHistory(Date before);
    // True while a deletion's file work runs.
    bool isRemoving() const { return m_removal != nullptr; }

    // The timer's tick, with the time it runs at.
    void advance(Date now);

signals:
    void recordsChanged();
    void resetHistoryChanged();
    void isLoadingResetHistoryChanged();
    void isLoadingChanged();
    void errorMessageChanged();
    void intervalChanged();
    void storageBytesChanged();
    void firstRecordedAtChanged();
    void revisionChanged();
    void recordingEnabledChanged();
    void liveWindowsChanged();
    void liveUpdatedAtChanged();
    void websiteReferenceChanged();
    void liveNowChanged();

private:
    struct Removal;

    void record(ProviderBrand provider, const QList<HistoryObservation> &observations, Date capturedAt, Date now);
    void refreshStorageSize();
    // Connects the queries' answers to the published values.
    void publishQueryAnswers();
    // A chart's records; firstRecordedAt only ever moves earlier here.
    void showChart(QList<UsageHistoryRecord> records);
    void invalidateResetHistory(Date before);
    void completeRemoval(const std::shared_ptr<Removal> &removal);
    void applyRemoval(Date before, const std::optional<QString> &error);
    void applyRemovalOutcome(Date before, const std::optional<QString> &error);
    void waitForRemoval();
    void whenIdle(std::function<void()> operation);
    QList<UsageHistoryRecord> pendingRecords() const;
    qint64 recorderResetRevision() const;

    void setRecords(QList<UsageHistoryRecord> records);
    void setResetHistory(QList<HistoryResetRecord> records);
    void setIsLoading(bool value);
    void setIsLoadingResetHistory(bool value);
    void setErrorMessage(std::optional<QString> message);
    // "历史记录未保存：" and the failure; it stays until another outcome replaces it.
    void reportRecordingFailure(const QString &failure);
    // A failed read's text, unless it would hide a recording failure.
    void reportReadFailure(QString message);
    void setStorageBytes(qint64 bytes);
    void setFirstRecordedAt(std::optional<Date> date);
    void setLiveNow(Date now);
    void bumpRevision();

    Clock m_clock;
    HistoryDeletion::StepObserver m_deletionSteps;

    QList<UsageHistoryRecord> m_records;
    QList<HistoryResetRecord> m_resetHistory;
    bool m_isLoadingResetHistory = false;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    // errorMessage tells of readings that could not be saved.
    bool m_showsRecordingFailure = false;
    HistorySamplingInterval m_interval = HistorySamplingInterval::fifteenMinutes;
    qint64 m_storageBytes = 0;
    std::optional<Date> m_firstRecordedAt;
    qint64 m_revision = 0;
    bool m_recordingEnabled = true;
    QMap<ProviderBrand, QList<QuotaWindow>> m_liveWindows;
    QMap<ProviderBrand, Date> m_liveUpdatedAt;
    std::optional<WebsiteResetReference> m_websiteReference;
    Date m_liveNow;

    std::optional<ResetNewsState> m_liveResetNews;
    QString m_directory;
    std::optional<QList<UsageHistoryRecord>> m_demoRecords;
    std::unique_ptr<UsageHistoryRecorder> m_recorder;
    QTimer *m_timer = nullptr;
    std::unique_ptr<UsageHistoryQueries> m_queries;

    std::shared_ptr<Removal> m_removal;
    QList<std::function<void()>> m_afterRemoval;
};
