/*
 * Records how each run of the program ends. begin logs an abnormal end when the previous state
 * file still says running, marks this run as running, installs the SIGTERM and SIGHUP handlers and
 * starts a heartbeat that rewrites the state file. finish appends a quit record and marks the
 * state exited. Everything shares one process-wide State, and file writes are atomic and dropped
 * silently when they fail. Signals reach the main thread through a self-pipe watched by a socket
 * notifier.
 */
#include "cli/ExitDiagnostics.h"

#include "Version.h"
#include "platform/Paths.h"
#include "platform/SafeFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Process-wide; resetForTesting restores it to these defaults.
struct State
{
    // Set once by finish; it makes finish run only once and stops late heartbeats.
    bool finished = false;
    std::optional<QString> quitReason;
    std::optional<Date> launchedAt;
    QTimer *heartbeat = nullptr;
    QSocketNotifier *signalNotifier = nullptr;
    ExitDiagnostics::Options options;
};

State &state()
{
    static State instance;
    return instance;
}

// The self-pipe: the signal handler only writes the signal number into it; the
// main thread reads it through a socket notifier and does the real work.
int signalPipe[2] = {-1, -1};

void writeSignalNumber(int number)
{
    // write may change errno, and the interrupted code may be reading it, so it is restored. The
    // pipe is non-blocking, so a full pipe drops the number instead of blocking the handler.
    const int savedErrno = errno;
    // The number is cut to one byte; SIGTERM and SIGHUP both fit.
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

constexpr int handledSignals[] = {SIGTERM, SIGHUP};

Date currentTime()
{
    const Clock &clock = state().options.clock;
    // An injected clock, when one is given, replaces the system time.
    return clock ? clock() : Date::now();
}

Date launchedAt()
{
    // Fixed on first use if begin has not set it yet.
    if (!state().launchedAt)
        state().launchedAt = currentTime();
    return *state().launchedAt;
}

QString version()
{
    const QString text = QStringLiteral(KAVELIN_VERSION);
    // An empty version macro is written as unknown.
    return text.isEmpty() ? QStringLiteral("unknown") : text;
}

QString dataDirectory()
{
    return Paths::dataDirectory(Paths::homeDirectory());
}

// Empty without a data directory (no home): such a path is never found.
QString fileInDataDirectory(const QString &name)
{
    const QString folder = dataDirectory();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(name);
}

// A replace that fails leaves the old file; the diagnostics are silent by design.
void writeAtomically(const QString &path, const QByteArray &bytes)
{
    if (path.isEmpty())
        return;
    try {
        SafeFile::replaceAtomically(path, bytes);
    } catch (const std::system_error &) {
    }
}

QJsonValue storedValue(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    // A key missing from the old state file is written as null, so the abnormal-end record always
    // has every field.
    return value.isUndefined() ? QJsonValue(QJsonValue::Null) : value;
}

} // namespace

QString ExitDiagnostics::stateFilePath()
{
    return fileInDataDirectory(QStringLiteral("session-state.json"));
}

QString ExitDiagnostics::logFilePath()
{
    return fileInDataDirectory(QStringLiteral("exit-log.jsonl"));
}

void ExitDiagnostics::begin()
{
    begin(Options());
}

void ExitDiagnostics::begin(Options options)
{
    state().options = std::move(options);
    try {
        SafeFile::ensureDirectory(dataDirectory());
    } catch (const std::system_error &) {
        // The later writes fail silently as well.
    }
    // A replace cut short by a kill leaves its temporary file behind.
    PrivateFile::removeOrphanedTemporaries(SafeFile::native(dataDirectory()), {".tmp"}, [](std::string_view name) {
        // The predicate is true only for the two file names written here.
        return name == "session-state.json" || name == "exit-log.jsonl";
    });

    // The previous run's file is read before this run overwrites it. A state still saying running
    // means that run never reached finish.
    if (const auto previous = readObject(stateFilePath());
        previous && previous->value(QStringLiteral("state")).toString() == QStringLiteral("running")) {
        // The previous heartbeat time becomes lastSeenAt, the last moment that run was known to be
        // alive.
        append(QJsonObject {
            {QStringLiteral("event"), QStringLiteral("abnormal-end")},
            {QStringLiteral("pid"), storedValue(*previous, QStringLiteral("pid"))},
            {QStringLiteral("version"), storedValue(*previous, QStringLiteral("version"))},
            {QStringLiteral("launchedAt"), storedValue(*previous, QStringLiteral("launchedAt"))},
            {QStringLiteral("lastSeenAt"), storedValue(*previous, QStringLiteral("heartbeatAt"))},
            {QStringLiteral("detectedAt"), currentTime().secondsSince1970()},
        });
    }

    // Reset so that the new run's launch time is now, even if launchedAt() was called earlier.
    state().launchedAt = currentTime();
    // Catch the signals before saying "running", so that a SIGTERM sent as soon
    // as the state file appears already ends in an orderly quit.
    installSignalHandlers();
    writeState(QStringLiteral("running"));

    // Created only once; a second begin keeps the existing timer and its first interval.
    if (!state().heartbeat) {
        auto *timer = new QTimer(QCoreApplication::instance());
        timer->setTimerType(Qt::CoarseTimer);
        timer->setInterval(state().options.heartbeatIntervalMs);
        // The timer is the context object, so the connection ends when finish deletes it.
        QObject::connect(timer, &QTimer::timeout, timer, &ExitDiagnostics::heartbeat);
        timer->start();
        state().heartbeat = timer;
    }
}

void ExitDiagnostics::recordQuitReason(const QString &reason)
{
    // The first reason wins; finish writes system when none was recorded.
    if (!state().quitReason)
        state().quitReason = reason;
}

void ExitDiagnostics::finish()
{
    if (state().finished)
        return;
    state().finished = true;
    // Deleting the timer stops further heartbeats.
    delete state().heartbeat;
    state().heartbeat = nullptr;

    append(QJsonObject {
        {QStringLiteral("event"), QStringLiteral("quit")},
        {QStringLiteral("reason"), state().quitReason.value_or(QStringLiteral("system"))},
        {QStringLiteral("version"), version()},
        {QStringLiteral("launchedAt"), launchedAt().secondsSince1970()},
        {QStringLiteral("at"), currentTime().secondsSince1970()},
    });
    // The state file is written last, so exited appears only after the quit record is in the log.
    writeState(QStringLiteral("exited"));
}

void ExitDiagnostics::heartbeat()
{
    // A tick queued before `finish` must not turn "exited" back into "running".
    if (!state().finished)
        writeState(QStringLiteral("running"));
}

void ExitDiagnostics::writeState(const QString &stateText)
{
    write(
        QJsonObject {
            {QStringLiteral("schemaVersion"), 1},
            {QStringLiteral("state"), stateText},
            {QStringLiteral("pid"), static_cast<qint64>(::getpid())},
            {QStringLiteral("version"), version()},
            {QStringLiteral("launchedAt"), launchedAt().secondsSince1970()},
            {QStringLiteral("heartbeatAt"), currentTime().secondsSince1970()},
        },
        stateFilePath());
}

void ExitDiagnostics::write(const QJsonObject &object, const QString &path)
{
    writeAtomically(path, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void ExitDiagnostics::append(const QJsonObject &record)
{
    // The log is read whole, appended to, trimmed and rewritten. With keptLogLines equal to N, N
    // old lines plus one new line drop the oldest and keep the last N.
    QStringList lines = readLogLines();
    lines.append(QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)));
    if (lines.size() > keptLogLines)
        lines = lines.mid(lines.size() - keptLogLines);
    // Records are joined by line feeds and end with one, so each record is one JSON line.
    writeAtomically(logFilePath(), (lines.join(u'\n') + u'\n').toUtf8());
}

QStringList ExitDiagnostics::readLogLines()
{
    const auto bytes = SafeFile::readCapped(logFilePath(), maximumLogBytes);
    // When no bytes come back, the log starts empty, and the next append rewrites it with just the
    // new record.
    if (!bytes)
        return {};
    // Empty lines are skipped, but lines that are not JSON objects stay, so append carries them
    // over; only readLog drops them.
    return QString::fromUtf8(*bytes).split(u'\n', Qt::SkipEmptyParts);
}

QList<QJsonObject> ExitDiagnostics::readLog()
{
    QList<QJsonObject> records;
    for (const QString &line : readLogLines()) {
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8());
        if (document.isObject())
            records.append(document.object());
    }
    return records;
}

std::optional<QJsonObject> ExitDiagnostics::readObject(const QString &path)
{
    return SafeFile::readJsonObject(path, maximumStateBytes);
}

void ExitDiagnostics::installSignalHandlers()
{
    // Installed only once. If pipe2 fails, no handler is installed and both signals keep their
    // previous disposition.
    if (state().signalNotifier)
        return;
    // O_NONBLOCK keeps the handler from blocking and lets the draining loop stop when the pipe is
    // empty. O_CLOEXEC keeps the descriptors out of programs this process executes.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, &ExitDiagnostics::handleSignals);
    state().signalNotifier = notifier;

    for (const int number : handledSignals) {
        struct sigaction action = {};
        action.sa_handler = writeSignalNumber;
        // SA_RESTART makes interrupted system calls resume instead of failing with EINTR.
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(number, &action, nullptr);
    }
}

void ExitDiagnostics::handleSignals()
{
    unsigned char numbers[64];
    for (;;) {
        // The pipe is drained in chunks of 64 bytes until read returns 0 or fails; EAGAIN from the
        // empty non-blocking pipe ends the loop.
        const ssize_t count = ::read(signalPipe[0], numbers, sizeof numbers);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        // Each byte records a reason such as signal-15 for SIGTERM on Linux, but only the first
        // recorded reason is kept. Termination is requested once per byte.
        for (ssize_t i = 0; i < count; ++i) {
            recordQuitReason(QStringLiteral("signal-%1").arg(static_cast<int>(numbers[i])));
            // An injected termination callback replaces QCoreApplication::quit.
            if (state().options.requestTermination)
                state().options.requestTermination();
            else
                QCoreApplication::quit();
        }
    }
}

void ExitDiagnostics::resetForTesting()
{
    // Default dispositions are restored before the pipe is closed, so a later signal never writes
    // to a closed descriptor.
    for (const int number : handledSignals)
        ::signal(number, SIG_DFL);
    delete state().signalNotifier;
    delete state().heartbeat;
    for (int &descriptor : signalPipe) {
        if (descriptor >= 0)
            ::close(descriptor);
        descriptor = -1;
    }
    // A fresh State clears finished and the quit reason, so the next begin starts over.
    state() = State();
}
