#pragma once

#include "platform/Date.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The application keeps no log. To tell afterwards how a run ended it keeps
// two small files in the data directory: "session-state.json" says whether the
// current run is still running (written at launch, on a heartbeat and at an
// orderly end), and "exit-log.jsonl" holds one record per ended run. A run that
// never reached `finish` is noticed at the next `begin` and logged as an
// abnormal end. SIGTERM and SIGHUP become an orderly quit with their own reason.
// Process-wide state; everything runs on the main thread.
class ExitDiagnostics final
{
public:
    ExitDiagnostics() = delete;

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

    // Needs a QCoreApplication: the heartbeat and the signal watch live in its event loop.
    static void begin();
    static void begin(Options options);
    // Keeps `reason` only when no reason is recorded yet.
    static void recordQuitReason(const QString &reason);
    // Writes the quit record and the state "exited"; only the first call does anything.
    static void finish();
    // The text that "--exit-log" prints; only reads.
    static QString report();

    // Report pieces, given a JSON value (undefined for a missing key).
    static QString text(const QJsonValue &value);
    static QString moment(const QJsonValue &value);
    static QString describe(const std::optional<QString> &reason);

    static QString stateFilePath();
    static QString logFilePath();

    // Drops every bit of process state and restores the signals' default actions.
    static void resetForTesting();

private:
    static QStringList readLogLines();
    static QList<QJsonObject> readLog();
    static std::optional<QJsonObject> readObject(const QString &path);
    static void writeState(const QString &state);
    static void write(const QJsonObject &object, const QString &path);
    static void append(const QJsonObject &record);
    static void heartbeat();
    static void installSignalHandlers();
    static void handleSignals();
};
