#pragma once

#include "platform/Date.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;
class QTimer;

// The application keeps no log. To tell afterwards how a run ended it keeps
// two small files in the data directory: "session-state.json" says whether the
// current run is still running (written at launch, on a heartbeat and at an
// orderly end), and "exit-log.jsonl" holds one record per ended run. A run that
// never reached `finish` is noticed at the next `begin` and logged as an
// abnormal end. SIGTERM, SIGHUP and SIGINT (Ctrl+C) become an orderly quit
// with their own reason while the object that began watches them (a hang-up
// or interrupt the process was started with ignored stays ignored); one
// object at a time does.
// Main thread only.
class ExitDiagnostics final
{
public:
    static constexpr int heartbeatIntervalMs = 120000;
    static constexpr qint64 maximumStateBytes = 65536;
    static constexpr qint64 maximumLogBytes = 262144;
    static constexpr int keptLogLines = 100;
    static constexpr int reportedRecords = 20;

    // What the run's diagnostics go by; the defaults are the application's own.
    struct Options
    {
        // The clock of every recorded time.
        Clock clock = &Date::now;
        // What a termination signal asks for once its reason is recorded: the application's quit.
        std::function<void()> requestTermination;
        int heartbeatIntervalMs = ExitDiagnostics::heartbeatIntervalMs;
    };

    ExitDiagnostics();
    explicit ExitDiagnostics(Options options);
    // Gives the termination signals back what they did before.
    ~ExitDiagnostics();
    ExitDiagnostics(const ExitDiagnostics &) = delete;
    ExitDiagnostics &operator=(const ExitDiagnostics &) = delete;

    // Needs a QCoreApplication: the heartbeat and the signal watch live in its event loop.
    void begin();
    // Keeps `reason` only when no reason is recorded yet.
    void recordQuitReason(const QString &reason);
    // Writes the quit record and the state "exited"; only the first call does anything.
    void finish();

    // The text that "--exit-log" prints; only reads.
    static QString report();

    // Report pieces, given a JSON value (undefined for a missing key).
    static QString text(const QJsonValue &value);
    static QString moment(const QJsonValue &value);
    static QString describe(const std::optional<QString> &reason);

    static QString stateFilePath();
    static QString logFilePath();

private:
    static QStringList readLogLines();
    static QList<QJsonObject> readLog();
    static std::optional<QJsonObject> readObject(const QString &path);
    static void write(const QJsonObject &object, const QString &path);
    static void append(const QJsonObject &record);
    Date currentTime() const;
    Date launchedAt();
    void writeState(const QString &state);
    void heartbeat();
    void watchSignals();
    void stopWatchingSignals();
    void handleSignals();

    Options m_options;
    bool m_finished = false;
    std::optional<QString> m_quitReason;
    std::optional<Date> m_launchedAt;
    std::unique_ptr<QTimer> m_heartbeat;
    std::unique_ptr<QSocketNotifier> m_signalNotifier;
};
