#include "cli/CommandLineModes.h"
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
    QByteArray output;
    try {
        const QList<QuotaWindow> windows = QuotaParser::codex(CodexProbe::read(probeTimeoutSeconds));
        output = probeReport(windows, Date::now());
    } catch (const ProbeError &error) {
        printLine(error.message().toUtf8());
        return 1;
    } catch (...) {
        printLine(QByteArrayLiteral("无法读取额度"));
        return 1;
    }
    printLine(output);
    return 0;
}
