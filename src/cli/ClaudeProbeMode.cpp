/*
 * A one-shot mode that reads usage through the probe with a 20-second timeout, encodes its windows
 * as indented JSON and prints the result with status 0. A usage error prints its own message, and
 * any other exception prints a fixed text; both give status 1. Non-finite numbers and a missing
 * capture time throw, so they end in the fixed text rather than in partial JSON.
 */
#include "cli/CommandLineModes.h"
#include "platform/TerminationSignals.h"
#include "quota/ClaudeUsageError.h"
#include "quota/ClaudeUsageProbe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <stdexcept>

namespace {

constexpr double probeTimeoutSeconds = 20.0;

// JSON would write a non-finite number as null; treat it as a failed encoding instead.
QJsonValue finiteNumber(double value)
{
    if (!std::isfinite(value))
        throw std::runtime_error("non-finite number");
    return value;
}

QJsonValue optionalNumber(const std::optional<double> &value)
{
    return value ? finiteNumber(*value) : QJsonValue(QJsonValue::Null);
}

QByteArray probeReport(const ProviderState &state)
{
    // A state without updatedAt cannot be reported; the exception lands in the catch-all of
    // runClaudeProbe.
    if (!state.updatedAt)
        throw std::runtime_error("no capture time");
    QJsonArray windows;
    for (const QuotaWindow &window : state.windows) {
        windows.append(QJsonObject {
            {QStringLiteral("id"), window.id},
            {QStringLiteral("usedPercent"), optionalNumber(window.usedPercent)},
            {QStringLiteral("resetsAt"),
             optionalNumber(window.resetsAt ? std::optional<double>(window.resetsAt->secondsSince1970())
                                            : std::nullopt)},
        });
    }
    const QJsonObject report {
        {QStringLiteral("source"), QStringLiteral("claude-official-cli")},
        {QStringLiteral("capturedAt"), finiteNumber(state.updatedAt->secondsSince1970())},
        {QStringLiteral("windows"), windows},
    };
    QByteArray text = QJsonDocument(report).toJson(QJsonDocument::Indented);
    // Only one trailing line feed is removed, because printLine adds its own.
    if (text.endsWith('\n'))
        text.chop(1);
    return text;
}

} // namespace

int CommandLineModes::runClaudeProbe(int, char **)
{
    // Ctrl+C, a hang-up or SIGTERM ends the tool before this process ends by it.
    TerminationSignals::ToolRunGuard guard;
    int status = 1;
    QByteArray output;
    try {
        // status becomes 0 only once the report is fully built, so any exception leaves it at 1.
        output = probeReport(ClaudeUsageProbe::read(probeTimeoutSeconds, &guard.cancellation()));
        status = 0;
    } catch (const ClaudeUsageError &error) {
        output = error.message().toUtf8();
    } catch (...) {
        output = QStringLiteral("无法读取 Claude 额度").toUtf8();
    }
    guard.endIfCaught();
    printLine(output);
    return status;
}
