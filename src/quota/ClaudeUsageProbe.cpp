/*
 * Runs the Claude Code tool as a child process that exchanges JSON lines, reads the usage figures
 * it answers with, and checks its debug output to decide whether those figures are current.
 * UsageRead drives one read: it sends an initialize request, answers its success with a get_usage
 * request, and once the usage arrives closes standard input and cuts the deadline to at most five
 * seconds away. Standard output carries the control responses; standard error is split into lines
 * for ClaudeUsageEvidence. The usage is returned only when that evidence shows a fresh fetch or a
 * recent snapshot and no load failure; every other ending throws a ClaudeUsageError.
 */
#include "quota/ClaudeUsageProbe.h"

#include "platform/ChildProcess.h"
#include "quota/ClaudeAuthProbe.h"
#include "quota/ClaudeUsageError.h"
#include "quota/ClaudeUsageEvidence.h"
#include "quota/ClaudeUsageParser.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

using Clock = ChildProcess::SteadyClock;
using Stream = ChildProcess::Stream;

constexpr int chunkSize = 8192;
constexpr qsizetype outputCap = 1048576;
constexpr qsizetype diagnosticsCap = 8388608;
constexpr qsizetype diagnosticLineCap = 16384;
constexpr auto confirmationWindow = std::chrono::seconds(5);

const QString initId = QStringLiteral("kv_init");
const QString usageId = QStringLiteral("kv_usage");

[[noreturn]] void fail(ClaudeUsageError::Case error)
{
    throw ClaudeUsageError(error);
}

int pollWaitMs(Clock::time_point deadline)
{
    // Rounded up so that a fraction of a millisecond left still waits 1 ms instead of spinning at
    // 0; capped so the loop rechecks the deadline at least every poll interval.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, ChildProcess::pollIntervalMs));
}

// One read: the child, its streams and what they have shown so far. Standard
// error may carry account details: it stays in memory, only for the evidence.
class UsageRead final
{
public:
    ProviderState run(double timeoutSeconds, const Cancellation *cancellation);

private:
    void send(const QString &id, const QString &subtype, const QJsonObject &parameters = {});
    std::optional<ProviderState> confirmedUsage() const;
    [[noreturn]] void unconfirmed() const;
    void drainDiagnostics();
    void endDiagnostics();
    // A result ends the read; nothing means keep reading.
    std::optional<ProviderState> handleLine(const QByteArray &line);
    std::optional<ProviderState> judge();

    ChildProcess m_child;
    Clock::time_point m_deadline;
    QByteArray m_output;
    // Counts every byte ever read, not just the buffered remainder, so the 1 MiB cap bounds the
    // whole output.
    qsizetype m_outputTotal = 0;
    bool m_outputClosed = false;
    QByteArray m_diagnostics;
    // Same running total for standard error, bounded by the 8 MiB cap.
    qsizetype m_diagnosticsTotal = 0;
    bool m_diagnosticsClosed = false;
    ClaudeUsageEvidence m_evidence;
    std::optional<QJsonObject> m_usage;
    // Guards against sending get_usage twice if the initialize response repeats; usage responses
    // arriving before it are ignored.
    bool m_usageRequested = false;
};

void UsageRead::send(const QString &id, const QString &subtype, const QJsonObject &parameters)
{
    // A subtype already present in the parameters is kept over the one passed in.
    QJsonObject request = parameters;
    if (!request.contains(QStringLiteral("subtype")))
        request.insert(QStringLiteral("subtype"), subtype);
    const QJsonObject message {{QStringLiteral("type"), QStringLiteral("control_request")},
                               {QStringLiteral("request_id"), id},
                               {QStringLiteral("request"), request}};
    // Each request goes out as one compact JSON line ended by a line feed; a failed write ends the
    // read as unavailable.
    if (!m_child.writeStandardInput(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n'))
        fail(ClaudeUsageError::unavailable);
}

std::optional<ProviderState> UsageRead::confirmedUsage() const
{
    if (!m_usage)
        return std::nullopt;
    const QJsonValue available = m_usage->value(QStringLiteral("rate_limits_available"));
    // Only an explicit false means no subscription limits; a missing flag is left to the parser,
    // which then reports unavailable.
    if (available.isBool() && !available.toBool())
        fail(ClaudeUsageError::noSubscriptionLimits);
    // Rate limits and rejections seen in the log take precedence over usage that looks complete,
    // and are thrown at once.
    if (m_evidence.sawRateLimit)
        fail(ClaudeUsageError::rateLimited);
    if (m_evidence.sawRejection)
        fail(ClaudeUsageError::serviceRejected);
    // Without evidence of a fresh fetch or a recent snapshot the usage is held back, and reading
    // goes on until standard error closes or the deadline passes.
    if (!m_evidence.sawFreshFetch && !m_evidence.snapshotAgeSeconds)
        return std::nullopt;
    if (m_evidence.sawLoadFailure)
        return std::nullopt;
    const Date now = Date::now();
    // A fresh fetch dates the figures now, even when a snapshot age was also seen; a snapshot 120
    // s old dates them 120 s before now.
    const Date captured = m_evidence.sawFreshFetch ? now : now.addingSeconds(-*m_evidence.snapshotAgeSeconds);
    return ClaudeUsageParser::parse(*m_usage, captured);
}

void UsageRead::unconfirmed() const
{
    if (m_evidence.sawSignedOut)
        fail(ClaudeUsageError::signedOut);
    if (m_evidence.sawEndpointFailure)
        fail(ClaudeUsageError::endpointUnavailable);
    // A fetch that was attempted but never logged a 200 by the time standard error closed counts
    // as the endpoint failing rather than as unconfirmed.
    if (m_evidence.sawFetchAttempt && m_evidence.diagnosticsEnded && !m_evidence.sawFreshFetch)
        fail(ClaudeUsageError::endpointUnavailable);
    fail(ClaudeUsageError::unconfirmed);
}

void UsageRead::drainDiagnostics()
{
    while (!m_diagnosticsClosed) {
        const ChildProcess::ReadResult got = m_child.read(Stream::StandardError, chunkSize, 0);
        if (got.status == ChildProcess::ReadStatus::NoData)
            return;
        // End of stream and read errors alike end the diagnostics, which flushes a trailing
        // partial line and marks the evidence as ended.
        if (got.status != ChildProcess::ReadStatus::Data) {
            endDiagnostics();
            return;
        }
        m_diagnosticsTotal += got.bytes.size();
        if (m_diagnosticsTotal > diagnosticsCap)
            fail(ClaudeUsageError::invalidResponse);
        m_diagnostics.append(got.bytes);
        qsizetype newline;
        while ((newline = m_diagnostics.indexOf('\n')) >= 0) {
            m_evidence.observe(QString::fromUtf8(m_diagnostics.constData(), newline));
            m_diagnostics.remove(0, newline + 1);
        }
        // A remainder over 16 KiB without a line feed counts as an invalid response, so one
        // endless line cannot fill the buffer up to the total cap.
        if (m_diagnostics.size() > diagnosticLineCap)
            fail(ClaudeUsageError::invalidResponse);
    }
}

void UsageRead::endDiagnostics()
{
    m_child.closeStream(Stream::StandardError);
    m_diagnosticsClosed = true;
    if (!m_diagnostics.isEmpty()) {
        m_evidence.observe(QString::fromUtf8(m_diagnostics));
        m_diagnostics.clear();
    }
    m_evidence.diagnosticsEnded = true;
}

std::optional<ProviderState> UsageRead::judge()
{
    // Diagnostics are drained before judging, so evidence that arrived together with the usage is
    // counted.
    drainDiagnostics();
    if (auto state = confirmedUsage())
        return state;
    // Once standard error has closed no more evidence can come, so unconfirmed usage fails now
    // instead of at the deadline.
    if (m_usage && m_diagnosticsClosed)
        unconfirmed();
    return std::nullopt;
}

std::optional<ProviderState> UsageRead::handleLine(const QByteArray &line)
{
    // Lines that are not control responses to this read's two ids, such as the tool's other stream
    // messages, are skipped.
    const QJsonDocument document = QJsonDocument::fromJson(line);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject message = document.object();
    if (message.value(QStringLiteral("type")) != QJsonValue(QStringLiteral("control_response")))
        return std::nullopt;
    const QJsonValue responseValue = message.value(QStringLiteral("response"));
    if (!responseValue.isObject())
        return std::nullopt;
    const QJsonObject response = responseValue.toObject();
    const QJsonValue id = response.value(QStringLiteral("request_id"));
    if (id != QJsonValue(initId) && id != QJsonValue(usageId))
        return std::nullopt;

    // A non-success answer to either request ends the read; an error text containing 429 or rate
    // limit becomes rateLimited.
    if (response.value(QStringLiteral("subtype")) != QJsonValue(QStringLiteral("success"))) {
        const QString error = response.value(QStringLiteral("error")).toString();
        if (error.contains(QStringLiteral("429")) || error.toLower().contains(QStringLiteral("rate limit")))
            fail(ClaudeUsageError::rateLimited);
        fail(ClaudeUsageError::unavailable);
    }
    if (id == QJsonValue(initId)) {
        if (!m_usageRequested) {
            send(usageId, QStringLiteral("get_usage"), {{QStringLiteral("skip_behaviors"), true}});
            m_usageRequested = true;
        }
        return std::nullopt;
    }
    const QJsonValue usage = response.value(QStringLiteral("response"));
    // A usage response before get_usage was sent, or one without an object body, is ignored.
    if (!m_usageRequested || !usage.isObject())
        return std::nullopt;
    m_usage = usage.toObject();
    // No further request is sent after this; the deadline now allows at most five more seconds for
    // the debug lines that confirm the figures.
    m_child.closeStandardInput();
    m_deadline = std::min(m_deadline, Clock::now() + confirmationWindow);
    return judge();
}

ProviderState UsageRead::run(double timeoutSeconds, const Cancellation *cancellation)
{
    const std::optional<QString> executable = ClaudeAuthProbe::executable();
    if (!executable)
        fail(ClaudeUsageError::executableMissing);
    ChildProcess::Options options;
    options.executable = *executable;
    options.arguments = ClaudeUsageProbe::arguments();
    options.workingDirectory = QDir::tempPath();
    options.environmentEdits = ClaudeUsageProbe::environmentEdits();
    options.standardInput = ChildProcess::Channel::Pipe;
    options.standardOutput = ChildProcess::Channel::Pipe;
    options.standardError = ChildProcess::Channel::Pipe;
    options.cancellation = cancellation;
    if (!m_child.start(options))
        fail(ClaudeUsageError::unavailable);
    // From here the child object's destructor ends and reaps the tool on every way out.

    send(initId, QStringLiteral("initialize"));
    m_deadline = ChildProcess::deadlineAfter(timeoutSeconds);
    // A non-positive timeout fails as timedOut here, after the child was started and initialize
    // sent.
    if (Clock::now() >= m_deadline)
        fail(ClaudeUsageError::timedOut);

    while (Clock::now() < m_deadline) {
        const ChildProcess::Readiness ready = m_child.waitForStreams(pollWaitMs(m_deadline));
        if (ready.pollError != 0 || ready.cancelled)
            fail(ClaudeUsageError::unavailable);
        if (!ready.output && !ready.error)
            continue;
        // Judged on every wake with a ready stream, so debug lines alone can confirm usage
        // received earlier.
        if (auto state = judge())
            return *state;
        if (!ready.output)
            continue;

        const ChildProcess::ReadResult got = m_child.read(Stream::StandardOutput, chunkSize, 0);
        if (got.status == ChildProcess::ReadStatus::NoData)
            continue;
        if (got.status != ChildProcess::ReadStatus::Data) {
            // Standard output ending before the usage arrived means no answer can come; after it,
            // only the diagnostics are still awaited.
            if (!m_usage)
                fail(ClaudeUsageError::unavailable);
            m_child.closeStream(Stream::StandardOutput);
            m_outputClosed = true;
            continue;
        }
        m_outputTotal += got.bytes.size();
        if (m_outputTotal > outputCap)
            fail(ClaudeUsageError::invalidResponse);
        m_output.append(got.bytes);
        qsizetype newline;
        while ((newline = m_output.indexOf('\n')) >= 0) {
            const QByteArray line = m_output.left(newline);
            m_output.remove(0, newline + 1);
            if (auto state = handleLine(line))
                return *state;
        }
    }
    // At the deadline, no usage at all is a timeout; usage held back for want of evidence goes
    // through unconfirmed to name the likeliest reason.
    if (!m_usage)
        fail(ClaudeUsageError::timedOut);
    unconfirmed();
}

} // namespace

QStringList ClaudeUsageProbe::arguments()
{
    return {
        QStringLiteral("--safe-mode"),
        QStringLiteral("--strict-mcp-config"),
        QStringLiteral("--tools"),
        QString(),
        QStringLiteral("--no-session-persistence"),
        QStringLiteral("--input-format"),
        QStringLiteral("stream-json"),
        QStringLiteral("--output-format"),
        QStringLiteral("stream-json"),
        QStringLiteral("--verbose"),
        QStringLiteral("--print"),
        QStringLiteral("--debug-to-stderr"),
    };
}

std::vector<std::pair<QString, std::optional<QString>>> ClaudeUsageProbe::environmentEdits()
{
    return {
        {QStringLiteral("DISABLE_TELEMETRY"), QStringLiteral("1")},
        {QStringLiteral("DO_NOT_TRACK"), QStringLiteral("1")},
        {QStringLiteral("CLAUDE_CODE_ENABLE_PROMPT_SUGGESTION"), QStringLiteral("false")},
        {QStringLiteral("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"), std::nullopt},
    };
}

ProviderState ClaudeUsageProbe::read(double timeoutSeconds, const Cancellation *cancellation)
{
    // A fresh UsageRead per call, so no buffers or evidence carry over between reads, and its
    // child is ended when it leaves scope.
    UsageRead read;
    return read.run(timeoutSeconds, cancellation);
}
