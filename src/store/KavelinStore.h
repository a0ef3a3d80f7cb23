#pragma once

#include "platform/BackgroundTask.h"
#include "platform/Date.h"
#include "platform/WallClockWait.h"
#include "quota/ClaudeQuerySchedule.h"
#include "quota/ClaudeUsageError.h"
#include "quota/QuotaCycleTracker.h"
#include "quota/QuotaTypes.h"
#include "reset_news/ResetNewsState.h"
#include "store/KavelinStoreServices.h"
#include "store/QuotaClockSink.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

class UsageHistoryStore;

// The application's one quota state object, on the main thread: both
// providers' readings, the reset news, the shared display flags and the
// refresh schedules with the Claude back-off. Blocking reads run each on a
// thread of its own and come back to the main thread; each published value
// has its own change signal, emitted only when the value really changed.
class KavelinStore final : public QObject
{
    Q_OBJECT

public:
    // `demo`: fixed sample data, no probes, no timers.
    KavelinStore(bool demo, KavelinStoreServices services, QObject *parent = nullptr);
    ~KavelinStore() override;

    // KAVELIN_DATA_DIR when set and not empty, else the default data folder (Paths::defaultDataDirectory)
    // under the home directory. Creates nothing.
    static QString dataDirectory();

    UsageHistoryStore &history() const { return *m_history; }
    // Null until there is an activity store.
    QuotaActivitySink *activity() const { return m_activity.get(); }
    bool isDemo() const { return m_demo; }

    const ProviderState &codex() const { return m_codex; }
    const ProviderState &claude() const { return m_claude; }
    const ResetNewsState &resetNews() const { return m_resetNews; }
    bool compact() const { return m_compact; }
    bool quotaClockEnabled() const { return m_quotaClockEnabled; }
    bool edgeClockEnabled() const { return m_edgeClockEnabled; }
    bool isConnectingClaude() const { return m_isConnectingClaude; }
    bool claudeConnected() const { return m_claudeConnected; }
    bool claudeNeedsLogin() const { return m_claudeNeedsLogin; }
    bool claudeUsesStatusLine() const { return m_claudeUsesStatusLine; }
    const std::optional<QString> &setupMessage() const { return m_setupMessage; }

    // The caller (the menu) also writes the "compact" default.
    void setCompact(bool compact);
    // Turning a flag off (again) stops that view's clock.
    void setQuotaClockEnabled(bool enabled);
    void setEdgeClockEnabled(bool enabled);
    // Held weakly: the object behind `clock` must be a QObject.
    void setQuotaLocalClock(QuotaClockSink *clock);
    void setEdgeLocalClock(QuotaClockSink *clock);

    // Full refresh: Claude, the connection check and the news get their turn,
    // then one Codex read unless one is running. `force` only reaches Claude.
    void refreshNow(bool force);
    // Active mode: one Claude Code query when the schedule allows it.
    void refreshClaude(bool force);
    // At most one website fetch per minute, never two at once.
    void refreshNews();
    // Status-line mode: apply the bridge's snapshot file if it changed.
    void readClaude();
    QString statusLineDiagnosticMessage() const;
    void useClaudeStatusLine(bool enabled);
    void checkClaudeConnection();
    void connectClaude();
    void loginClaude();

    // Stops the activity store, the history store and the timers, and ends
    // the store's background work: no new read starts, and the child process
    // of a read still running is ended at once; its outcome is dropped.
    // Twice is harmless.
    void stop();
    bool isStopped() const { return m_stopped; }

    // The Claude query schedule for the diagnostics payload.
    QJsonObject claudeRefreshDiagnosticSnapshot() const;

signals:
    void codexChanged();
    void claudeChanged();
    void resetNewsChanged();
    void compactChanged();
    void quotaClockEnabledChanged();
    void edgeClockEnabledChanged();
    void isConnectingClaudeChanged();
    void claudeConnectedChanged();
    void claudeNeedsLoginChanged();
    void claudeUsesStatusLineChanged();
    void setupMessageChanged();

private:
    Date now() const { return m_services.clock(); }
    void fillDemoData();
    void startTimers();
    // The wall clock was set or the machine woke: no schedule waits longer than its own spacing from now.
    void pullSchedulesBack();
    void stopClock(QPointer<QObject> &clock);

    void setCodex(ProviderState state);
    void setClaude(ProviderState state);
    void setResetNews(ResetNewsState state);
    void setFlag(bool &field, bool value, void (KavelinStore::*changed)());
    void setSetupMessage(std::optional<QString> message);

    void applyCodexOutcome(KavelinStoreServices::CodexOutcome outcome);
    void applyCodexSnapshot(const CodexAccountSnapshot &snapshot);
    void startClaudeQuery(Date at);
    void applyClaudeOutcome(qint64 generation, KavelinStoreServices::ClaudeOutcome outcome);
    void applyClaudeFailure(ClaudeUsageError error);
    void applyNewsOutcome(KavelinStoreServices::NewsOutcome outcome);
    void applyLoginAnswer(std::optional<bool> loggedIn);
    void applyInstallerResult(const std::optional<QString> &error);

    KavelinStoreServices m_services;
    // Handed to every blocking read; cancelled by stop().
    std::shared_ptr<Cancellation> m_cancellation = std::make_shared<Cancellation>();
    bool m_stopped = false;
    // Declared before the history store: made first, destroyed last.
    std::unique_ptr<QuotaActivitySink> m_activity;
    std::unique_ptr<UsageHistoryStore> m_history;

    ProviderState m_codex;
    ProviderState m_claude;
    bool m_compact = false;
    QPointer<QObject> m_quotaLocalClock;
    QPointer<QObject> m_edgeLocalClock;
    bool m_quotaClockEnabled = false;
    bool m_edgeClockEnabled = false;
    bool m_isConnectingClaude = false;
    bool m_claudeConnected = false;
    bool m_claudeNeedsLogin = false;
    bool m_claudeUsesStatusLine = false;
    std::optional<QString> m_setupMessage;
    // Counts every notice put (or cleared), so that a late word of a login
    // can tell whether its own notice is still the one shown.
    quint64 m_setupNotices = 0;
    ResetNewsState m_resetNews;

    QTimer *m_codexTimer = nullptr;
    QTimer *m_claudeTimer = nullptr;
    QTimer *m_newsTimer = nullptr;
    WallClockWait m_nextNewsFetch;
    QuotaCycleTracker m_codexCycleTracker;
    std::optional<Date> m_lastRecoveryAt;
    std::optional<QByteArray> m_lastClaudeData;
    bool m_isCheckingClaudeAuth = false;
    ClaudeQuerySchedule m_claudeSchedule;
    qint64 m_claudeFetchGeneration = 0;
    std::optional<ClaudeUsageError> m_lastClaudeUsageError;
    const bool m_demo;
    // For threads nobody waits for (a login terminal's reaper): nothing they
    // hand back reaches a store that has gone.
    BackgroundTask::HandBack m_handBack {this};
};
