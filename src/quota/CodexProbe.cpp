/*
 * Starts the Codex tool's app-server as a child process with piped standard input and output, and
 * talks to it in newline-delimited JSON-RPC. `read` finds the executable from `candidates`, blocks
 * SIGPIPE with `PipeSignalGuard`, starts the child, and hands it to `Exchange`. `Exchange` sends
 * initialize (id 0). On that answer it sends "initialized" and the rate-limit request (id 1), then
 * returns the id 1 result object. Every failure leaves as a `ProbeError`, whose `message` and
 * `what` give fixed text per case.
 */
#include "quota/CodexProbe.h"

#include "Version.h"
#include "platform/ChildProcess.h"
#include "platform/Date.h"
#include "platform/Paths.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QLatin1StringView>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <ctime>
#include <pthread.h>

namespace {

using SteadyClock = std::chrono::steady_clock;

// The largest read per call; `pollSliceMs` caps each wait so the deadline is checked again at
// least every 250 ms.
constexpr int readChunkBytes = 8192;
constexpr int pollSliceMs = 250;

// Compact output keeps each message on one line, so the trailing line feed is the only separator
// the peer has to split on.
QByteArray messageLine(const QJsonObject &message)
{
    return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

// The id 0 here is what `handleLine` recognises as the initialize answer.
QByteArray initializeRequest()
{
    const QJsonObject clientInfo {
        {QStringLiteral("name"), QStringLiteral("kavelin")},
        {QStringLiteral("title"), QStringLiteral("Kavelin")},
        {QStringLiteral("version"), QStringLiteral(KAVELIN_VERSION)},
    };
    return messageLine({
        {QStringLiteral("id"), 0},
        {QStringLiteral("method"), QStringLiteral("initialize")},
        {QStringLiteral("params"), QJsonObject {{QStringLiteral("clientInfo"), clientInfo}}},
    });
}

// A notification carries no id, so no answer is awaited for it.
QByteArray initializedNotification()
{
    return messageLine({
        {QStringLiteral("method"), QStringLiteral("initialized")},
        {QStringLiteral("params"), QJsonObject {}},
    });
}

// Id 1 is the only id whose "result" `run` returns.
QByteArray rateLimitsRequest()
{
    return messageLine({
        {QStringLiteral("id"), 1},
        {QStringLiteral("method"), QStringLiteral("account/rateLimits/read")},
    });
}

// Linux has no per-descriptor "no SIGPIPE" flag for pipes. While a read runs,
// SIGPIPE is blocked in the calling thread, so a write to a child that has
// gone fails with EPIPE even where nobody installed a handler; a SIGPIPE that
// the write raised is consumed before the old mask comes back.
class PipeSignalGuard final
{
public:
    // Blocks SIGPIPE only if the mask change succeeds. It also remembers whether a SIGPIPE was
    // already pending, so the destructor consumes only one raised during the guard's lifetime.
    PipeSignalGuard()
    {
        sigemptyset(&m_pipeOnly);
        sigaddset(&m_pipeOnly, SIGPIPE);
        m_active = ::pthread_sigmask(SIG_BLOCK, &m_pipeOnly, &m_previousMask) == 0;
        if (m_active) {
            sigset_t pending;
            m_wasPending = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        }
    }
    ~PipeSignalGuard()
    {
        if (!m_active)
            return;
        sigset_t pending;
        if (!m_wasPending && ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            const timespec immediately = {0, 0};
            // A zero timeout takes the pending SIGPIPE without waiting; only EINTR retries, so any
            // other failure ends the loop.
            while (::sigtimedwait(&m_pipeOnly, nullptr, &immediately) < 0 && errno == EINTR) { }
        }
        ::pthread_sigmask(SIG_SETMASK, &m_previousMask, nullptr);
    }
    PipeSignalGuard(const PipeSignalGuard &) = delete;
    PipeSignalGuard &operator=(const PipeSignalGuard &) = delete;

    bool isActive() const { return m_active; }

private:
    sigset_t m_pipeOnly;
    sigset_t m_previousMask;
    bool m_active = false;
    bool m_wasPending = false;
};

std::optional<qint64> wholeNumberId(const QJsonObject &message)
{
    const QJsonValue id = message.value(QLatin1StringView("id"));
    if (!id.isDouble())
        return std::nullopt;
    const double value = id.toDouble();
    if (std::trunc(value) != value)
        return std::nullopt;
    return checkedIntegerCast<qint64>(value);
}

// The exchange after start: initialize, then on its answer "initialized" and
// the rate-limit request, then wait for the rate-limit answer.
class Exchange final
{
public:
    explicit Exchange(ChildProcess &child) : m_child(child) { }

    // Sends initialize first, then reads standard output until an id 1 result arrives. No data
    // returns to the deadline check. End of stream or a read failure gives serviceUnavailable, and
    // passing the deadline gives timedOut.
    QJsonObject run(SteadyClock::time_point deadline)
    {
        send(initializeRequest());
        while (true) {
            const auto now = SteadyClock::now();
            if (now >= deadline)
                throw ProbeError(ProbeError::timedOut);
            // Rounding up means a remainder of 0.3 ms still waits 1 ms rather than 0. With 40.2 ms
            // left the wait is 41 ms; with seconds left it is 250 ms.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            const int waitMs = static_cast<int>(std::min<long long>(left, pollSliceMs));
            const ChildProcess::ReadResult got
                = m_child.read(ChildProcess::Stream::StandardOutput, readChunkBytes, waitMs);
            switch (got.status) {
            case ChildProcess::ReadStatus::NoData:
                continue;
            case ChildProcess::ReadStatus::Ended:
            case ChildProcess::ReadStatus::Failed:
                throw ProbeError(ProbeError::serviceUnavailable);
            case ChildProcess::ReadStatus::Data:
                break;
            }
            m_pending.append(got.bytes);
            // After `takeLines` trims, the buffer holds only an unfinished line, so this bounds
            // the length of one line.
            if (m_pending.size() > CodexProbe::maximumPendingBytes)
                throw ProbeError(ProbeError::invalidResponse);
            if (auto result = takeLines())
                return *result;
        }
    }

private:
    void send(const QByteArray &line)
    {
        if (!m_child.writeStandardInput(line))
            throw ProbeError(ProbeError::serviceUnavailable);
    }

    // Handles every complete line in order and stops at the first one that yields a result.
    // Without a result, it drops the handled lines and records how much remains as already
    // scanned. For example, "a\nb" handles "a", keeps "b", and sets `m_scanned` to 1.
    std::optional<QJsonObject> takeLines()
    {
        qsizetype lineStart = 0;
        qsizetype end;
        // Only the bytes added since the last look can hold a new line feed.
        while ((end = m_pending.indexOf('\n', std::max(lineStart, m_scanned))) >= 0) {
            auto result = handleLine(QByteArrayView(m_pending).sliced(lineStart, end - lineStart));
            lineStart = end + 1;
            if (result)
                return result;
        }
        m_pending.remove(0, lineStart);
        m_scanned = m_pending.size();
        return std::nullopt;
    }

    // Ignores lines that are not JSON objects and messages without a whole-number id, such as
    // notifications. Any message with an id and an "error" member gives serviceUnavailable,
    // whatever its id. An id 1 whose result is not an object is ignored, so the wait goes on until
    // the deadline.
    std::optional<QJsonObject> handleLine(QByteArrayView line)
    {
        const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray());
        if (!document.isObject())
            return std::nullopt;
        const QJsonObject message = document.object();
        const auto id = wholeNumberId(message);
        if (!id)
            return std::nullopt;
        if (message.contains(QLatin1StringView("error")))
            throw ProbeError(ProbeError::serviceUnavailable);
        if (*id == 1) {
            const QJsonValue result = message.value(QLatin1StringView("result"));
            if (result.isObject())
                return result.toObject();
        } else if (*id == 0 && !m_initialized) {
            // The notification goes out before the request. `m_initialized` makes a repeated id 0
            // answer send nothing more.
            send(initializedNotification());
            send(rateLimitsRequest());
            m_initialized = true;
        }
        return std::nullopt;
    }

    ChildProcess &m_child;
    QByteArray m_pending;
    qsizetype m_scanned = 0;
    bool m_initialized = false;
};

} // namespace

// The user-facing text for each case; the final return covers a value outside the enum.
QString ProbeError::message() const
{
    switch (m_case) {
    case executableMissing:
        return QStringLiteral("未找到 Codex · 请先安装并登录");
    case timedOut:
        return QStringLiteral("同步超时 · 将自动重试");
    case serviceUnavailable:
        return QStringLiteral("暂时无法读取额度 · 请检查网络与 Codex 登录");
    case invalidResponse:
        return QStringLiteral("当前 Codex 未返回可用额度");
    }
    return QStringLiteral("无法读取额度");
}

// The case's name in ASCII, for logs and diagnostics.
const char *ProbeError::what() const noexcept
{
    switch (m_case) {
    case executableMissing:
        return "executableMissing";
    case timedOut:
        return "timedOut";
    case serviceUnavailable:
        return "serviceUnavailable";
    case invalidResponse:
        return "invalidResponse";
    }
    return "ProbeError";
}

// Duplicates are kept, and the search stops at the first executable hit anyway. Empty PATH entries
// are skipped: "/usr/bin::/bin" adds "/usr/bin/codex" and "/bin/codex". A set but empty override
// is still appended as a candidate.
QStringList CodexProbe::candidates(const std::optional<QString> &override, const QString &homeDirectory,
                                   const std::optional<QByteArray> &pathValue)
{
    QStringList result;
    if (override)
        result.append(*override);
    result << QStringLiteral("/Applications/ChatGPT.app/Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex")
           << QStringLiteral("/Applications/Codex.app/Contents/Resources/codex")
           << QStringLiteral("/Applications/Codex.app/Contents/MacOS/codex")
           << QStringLiteral("/opt/homebrew/bin/codex") << QStringLiteral("/usr/local/bin/codex");
    if (!homeDirectory.isEmpty())
        result.append(homeDirectory + QStringLiteral("/.local/bin/codex"));
    if (pathValue) {
        for (const QByteArray &directory : pathValue->split(':')) {
            if (!directory.isEmpty())
                result.append(QString::fromLocal8Bit(directory) + QStringLiteral("/codex"));
        }
    }
    return result;
}

// "Set" is what counts here, so KAVELIN_CODEX set to an empty value still goes first as an empty
// candidate.
std::optional<QString> CodexProbe::executable()
{
    const std::optional<QString> override = qEnvironmentVariableIsSet("KAVELIN_CODEX")
        ? std::optional<QString>(qEnvironmentVariable("KAVELIN_CODEX"))
        : std::nullopt;
    const std::optional<QByteArray> pathValue
        = qEnvironmentVariableIsSet("PATH") ? std::optional<QByteArray>(qgetenv("PATH")) : std::nullopt;
    for (const QString &candidate : candidates(override, Paths::homeDirectory(), pathValue)) {
        if (ChildProcess::isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

// The lookup runs before anything is spawned. The guard is created before the child, so the child
// is destroyed first and is stopped and reaped while SIGPIPE is still blocked. The deadline starts
// after `start`, so launch time does not count against `timeoutSeconds`.
QJsonObject CodexProbe::read(double timeoutSeconds, const Cancellation *cancellation)
{
    const std::optional<QString> path = executable();
    if (!path)
        throw ProbeError(ProbeError::executableMissing);

    ChildProcess::Options options;
    options.executable = *path;
    options.arguments = {QStringLiteral("app-server"), QStringLiteral("--listen"), QStringLiteral("stdio://")};
    options.workingDirectory = Paths::homeDirectory();
    options.standardInput = ChildProcess::Channel::Pipe;
    options.standardOutput = ChildProcess::Channel::Pipe;
    // Only standard output is read, so standard error goes to the null device.
    options.standardError = ChildProcess::Channel::NullDevice;
    options.cancellation = cancellation;

    const PipeSignalGuard pipeSignal;
    if (!pipeSignal.isActive())
        throw ProbeError(ProbeError::serviceUnavailable);

    // The child's destructor stops and reaps it on every way out, success included.
    ChildProcess child;
    if (!child.start(options))
        throw ProbeError(ProbeError::serviceUnavailable);
    const SteadyClock::time_point deadline = ChildProcess::deadlineAfter(timeoutSeconds);
    QJsonObject result = Exchange(child).run(deadline);
    child.stop();
    return result;
}
