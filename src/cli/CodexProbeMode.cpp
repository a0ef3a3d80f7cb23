/*
 * A one-shot mode that reads the probe's raw output with a 20-second timeout, parses it into quota
 * windows and prints them as indented JSON with the current time. A ProbeError prints its message
 * and any other exception prints a fixed text; both exit with 1. Numbers are written as given
 * here, so a non-finite value is serialized by Qt as null.
 */
#include "cli/CommandLineModes.h"
#include "platform/TerminationSignals.h"
#include "quota/CodexProbe.h"
#include "quota/QuotaParser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <exception>

namespace {

constexpr double probeTimeoutSeconds = 20;

QJsonValue optionalNumber(const std::optional<double> &value)
{
    // An absent value becomes JSON null, so every window carries all four keys.
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonValue optionalDate(const std::optional<Date> &value)
{
    return value ? QJsonValue(value->secondsSince1970()) : QJsonValue(QJsonValue::Null);
}

QByteArray probeReport(const QList<QuotaWindow> &windows, Date capturedAt)
{
    QJsonArray entries;
    for (const QuotaWindow &window : windows) {
        entries.append(QJsonObject {
            {QStringLiteral("id"), window.id},
            {QStringLiteral("name"), window.name},
            {QStringLiteral("usedPercent"), optionalNumber(window.usedPercent)},
            {QStringLiteral("resetsAt"), optionalDate(window.resetsAt)},
        });
    }
    const QJsonObject report {
        {QStringLiteral("source"), QStringLiteral("codex")},
        {QStringLiteral("capturedAt"), capturedAt.secondsSince1970()},
        {QStringLiteral("windows"), entries},
    };
    QByteArray text = QJsonDocument(report).toJson(QJsonDocument::Indented);
    // printLine adds the one line feed.
    while (text.endsWith('\n'))
        text.chop(1);
    return text;
}

} // namespace

int CommandLineModes::runCodexProbe(int, char **)
{
    // Ctrl+C, a hang-up or SIGTERM ends the tool before this process ends by it.
    TerminationSignals::ToolRunGuard guard;
    int status = 1;
    QByteArray output;
    try {
        const QList<QuotaWindow> windows
            = QuotaParser::codex(CodexProbe::read(probeTimeoutSeconds, &guard.cancellation()));
        // The capture time is taken after parsing, not at the moment the probe answered.
        output = probeReport(windows, Date::now());
        status = 0;
    } catch (const ProbeError &error) {
        output = error.message().toUtf8();
    } catch (...) {
        output = QByteArrayLiteral("无法读取额度");
    }
    guard.endIfCaught();
    printLine(output);
    return status;
}
