#include "platform/ExitDiagnostics.h"

#include "Version.h"
#include "platform/Paths.h"
#include "platform/SafeFile.h"
#include "platform/TerminationSignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Signals belong to the process, not to an object: this is all that a handler
// may touch. It only writes the signal number into the self-pipe; the object
// that watches reads it on the main thread and does the real work. The pipe is
// made once and never closed, so a handler that runs late never writes into a
// descriptor that was closed or handed to another file meanwhile.
int signalPipe[2] = {-1, -1};

void writeSignalNumber(int number)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

// The signal numbers that wait in the pipe, at most `size` of them; 0 when none do.
ssize_t takeSignalNumbers(unsigned char *numbers, std::size_t size)
{
    for (;;) {
        const ssize_t count = ::read(signalPipe[0], numbers, size);
        if (count >= 0 || errno != EINTR)
            return std::max<ssize_t>(count, 0);
    }
}

// Whether an object watches the signals, and what they did before it began,
// given back when it goes. Main thread only.
bool signalsWatched = false;
TerminationSignals::Previous previousActions;

QString version()
{
    const QString text = QStringLiteral(KAVELIN_VERSION);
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

ExitDiagnostics::ExitDiagnostics() : ExitDiagnostics(Options())
{
}

ExitDiagnostics::ExitDiagnostics(Options options) : m_options(std::move(options))
{
}

ExitDiagnostics::~ExitDiagnostics()
{
    stopWatchingSignals();
}

Date ExitDiagnostics::currentTime() const
{
    return m_options.clock ? m_options.clock() : Date::now();
}

Date ExitDiagnostics::launchedAt()
{
    if (!m_launchedAt)
        m_launchedAt = currentTime();
    return *m_launchedAt;
}

void ExitDiagnostics::begin()
{
    try {
        SafeFile::ensureDirectory(dataDirectory());
    } catch (const std::system_error &) {
        // The later writes fail silently as well.
    }
    // A replace cut short by a kill leaves its temporary file behind.
    PrivateFile::removeOrphanedTemporaries(SafeFile::native(dataDirectory()), {".tmp"}, [](std::string_view name) {
        return name == "session-state.json" || name == "exit-log.jsonl";
    });

    if (const auto previous = readObject(stateFilePath());
        previous && previous->value(QStringLiteral("state")).toString() == QStringLiteral("running")) {
        append(QJsonObject {
            {QStringLiteral("event"), QStringLiteral("abnormal-end")},
            {QStringLiteral("pid"), storedValue(*previous, QStringLiteral("pid"))},
            {QStringLiteral("version"), storedValue(*previous, QStringLiteral("version"))},
            {QStringLiteral("launchedAt"), storedValue(*previous, QStringLiteral("launchedAt"))},
            {QStringLiteral("lastSeenAt"), storedValue(*previous, QStringLiteral("heartbeatAt"))},
            {QStringLiteral("detectedAt"), currentTime().secondsSince1970()},
        });
    }

    m_launchedAt = currentTime();
    // Catch the signals before saying "running", so that a SIGTERM sent as soon
    // as the state file appears already ends in an orderly quit.
    watchSignals();
    writeState(QStringLiteral("running"));

    if (!m_heartbeat) {
        m_heartbeat = std::make_unique<QTimer>();
        m_heartbeat->setTimerType(Qt::CoarseTimer);
        m_heartbeat->setInterval(m_options.heartbeatIntervalMs);
        QObject::connect(m_heartbeat.get(), &QTimer::timeout, m_heartbeat.get(), [this] { heartbeat(); });
        m_heartbeat->start();
    }
}

void ExitDiagnostics::recordQuitReason(const QString &reason)
{
    if (!m_quitReason)
        m_quitReason = reason;
}

void ExitDiagnostics::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_heartbeat.reset();

    append(QJsonObject {
        {QStringLiteral("event"), QStringLiteral("quit")},
        {QStringLiteral("reason"), m_quitReason.value_or(QStringLiteral("system"))},
        {QStringLiteral("version"), version()},
        {QStringLiteral("launchedAt"), launchedAt().secondsSince1970()},
        {QStringLiteral("at"), currentTime().secondsSince1970()},
    });
    writeState(QStringLiteral("exited"));
}

void ExitDiagnostics::heartbeat()
{
    // A tick queued before `finish` must not turn "exited" back into "running".
    if (!m_finished)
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
    QStringList lines = readLogLines();
    lines.append(QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)));
    if (lines.size() > keptLogLines)
        lines = lines.mid(lines.size() - keptLogLines);
    writeAtomically(logFilePath(), (lines.join(u'\n') + u'\n').toUtf8());
}

QStringList ExitDiagnostics::readLogLines()
{
    const auto bytes = SafeFile::readCapped(logFilePath(), maximumLogBytes);
    if (!bytes)
        return {};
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

void ExitDiagnostics::watchSignals()
{
    // Set while this object or another one watches.
    if (signalsWatched)
        return;
    if (signalPipe[0] < 0) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        signalPipe[0] = ends[0];
        signalPipe[1] = ends[1];
    }
    m_signalNotifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(m_signalNotifier.get(), &QSocketNotifier::activated, m_signalNotifier.get(),
                     [this] { handleSignals(); });
    signalsWatched = true;
    previousActions = TerminationSignals::catchWith(writeSignalNumber);
}

void ExitDiagnostics::stopWatchingSignals()
{
    if (!m_signalNotifier)
        return;
    TerminationSignals::restore(previousActions);
    m_signalNotifier.reset();
    // A signal that nobody read any more must not count for the next watch.
    unsigned char numbers[64];
    while (takeSignalNumbers(numbers, sizeof numbers) > 0) { }
    signalsWatched = false;
}

void ExitDiagnostics::handleSignals()
{
    unsigned char numbers[64];
    for (ssize_t count; (count = takeSignalNumbers(numbers, sizeof numbers)) > 0;) {
        for (ssize_t i = 0; i < count; ++i) {
            recordQuitReason(QStringLiteral("signal-%1").arg(static_cast<int>(numbers[i])));
            if (m_options.requestTermination)
                m_options.requestTermination();
            else
                QCoreApplication::quit();
        }
    }
}
