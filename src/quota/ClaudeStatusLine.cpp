/*
 * Turns the bytes of the status-line bridge's snapshot and diagnostics files into the Claude state
 * and notice the store publishes. readSnapshot reads the capped snapshot and hands it to
 * interpretSnapshot together with a lazy diagnostics reader. interpretSnapshot picks one of four
 * outcomes and asks for the diagnostics notice only when no quota window is to be shown.
 * diagnosticMessage maps the bridge's diagnostics object to one of three notices, and falls back
 * to the not-yet-called-back notice for any absent, oversized or malformed file.
 */
#include "quota/ClaudeStatusLine.h"

#include "platform/SafeFile.h"
#include "quota/QuotaParserClaude.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

const QString notYetCalledBack = QStringLiteral("状态栏采集已配置 · 尚未收到回调");
const QString waitingForResponse = QStringLiteral("状态栏回调已连接 · 等待首个真实响应中的额度字段");
const QString responseWithoutQuota = QStringLiteral("状态栏已收到响应 · 本次未提供订阅额度字段");
const QString snapshotUnreadable = QStringLiteral("本地额度快照暂不可读");
const QString snapshotInvalid = QStringLiteral("本地额度快照暂不可读 · 等待下次回复");

// A JSON object parsed from `bytes`, or nothing for any other JSON text.
std::optional<QJsonObject> jsonObject(const QByteArray &bytes)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// Only the JSON number 1 counts; text, Booleans and other numbers do not.
bool isSchemaVersionOne(const QJsonObject &object)
{
    const QJsonValue version = object.value(QStringLiteral("schemaVersion"));
    // Qt holds every JSON number as a double, so 1 and 1.0 both pass, while "1" and true fail.
    return version.isDouble() && version.toDouble() == 1.0;
}

} // namespace

QString ClaudeStatusLine::snapshotPath(const QString &dataDirectory)
{
    return QDir(dataDirectory).filePath(QStringLiteral("claude-quota.json"));
}

QString ClaudeStatusLine::diagnosticsPath(const QString &dataDirectory)
{
    return QDir(dataDirectory).filePath(QStringLiteral("statusline-diagnostics.json"));
}

QString ClaudeStatusLine::diagnosticMessage(const std::optional<QByteArray> &diagnosticsBytes)
{
    // A missing or oversized file reads the same as no callback yet, like malformed content below.
    if (!diagnosticsBytes || diagnosticsBytes->size() > diagnosticsSizeCap)
        return notYetCalledBack;
    const std::optional<QJsonObject> object = jsonObject(*diagnosticsBytes);
    if (!object || !isSchemaVersionOne(*object))
        return notYetCalledBack;
    const QJsonValue callback = object->value(QStringLiteral("callbackReceived"));
    if (!callback.isBool() || !callback.toBool())
        return notYetCalledBack;
    const QJsonValue response = object->value(QStringLiteral("hasAPIResponse"));
    // A callback with no API response means the bridge runs but has had nothing to report; a
    // callback with one that still leaves no quota known means the response lacked quota fields.
    if (!response.isBool() || !response.toBool())
        return waitingForResponse;
    return responseWithoutQuota;
}

QString ClaudeStatusLine::readDiagnosticMessage(const QString &dataDirectory)
{
    return diagnosticMessage(SafeFile::readCapped(diagnosticsPath(dataDirectory), diagnosticsSizeCap));
}

ClaudeStatusLine::SnapshotReading ClaudeStatusLine::readSnapshot(const QString &dataDirectory,
                                                                 const ProviderState &current,
                                                                 const std::optional<QByteArray> &lastAppliedBytes)
{
    // The diagnostics file is read only if interpretSnapshot invokes the lambda, which happens
    // before it returns, while dataDirectory is still in scope.
    return interpretSnapshot(SafeFile::readCapped(snapshotPath(dataDirectory), snapshotSizeCap), current,
                             lastAppliedBytes, [&dataDirectory] { return readDiagnosticMessage(dataDirectory); });
}

ClaudeStatusLine::SnapshotReading ClaudeStatusLine::interpretSnapshot(const std::optional<QByteArray> &bytes,
                                                                      const ProviderState &current,
                                                                      const std::optional<QByteArray> &lastAppliedBytes,
                                                                      const std::function<QString()> &diagnostics)
{
    SnapshotReading reading;
    reading.claude = current;
    if (!bytes) {
        reading.outcome = SnapshotReading::Outcome::Unreadable;
        // A state that was updated before gets the short unreadable notice; a state never updated
        // shows the bridge's diagnostics instead. Either way the activity quota is reset.
        reading.claude.message = current.updatedAt ? snapshotUnreadable : diagnostics();
        reading.resetActivity = true;
        return reading;
    }
    // Identical bytes skip parsing and keep the current state as it is; only its notice is
    // refreshed when it shows no window.
    if (lastAppliedBytes && *lastAppliedBytes == *bytes) {
        reading.outcome = SnapshotReading::Outcome::Unchanged;
        if (current.windows.isEmpty())
            reading.claude.message = diagnostics();
        return reading;
    }
    const std::optional<QJsonObject> object = jsonObject(*bytes);
    // capturedAt must read as a number through QuotaParser::number; without it the snapshot counts
    // as invalid even when the rest would parse.
    if (!object || !isSchemaVersionOne(*object) || !QuotaParser::number(object->value(QStringLiteral("capturedAt")))) {
        reading.outcome = SnapshotReading::Outcome::Invalid;
        reading.claude.message = snapshotInvalid;
        reading.resetActivity = true;
        return reading;
    }
    reading.outcome = SnapshotReading::Outcome::Applied;
    // The state is rebuilt from the snapshot alone, not merged with the current one.
    reading.claude = QuotaParser::claude(*object);
    reading.observe = true;
    if (reading.claude.windows.isEmpty())
        reading.claude.message = diagnostics();
    // Kept so that the next read of the same bytes takes the Unchanged branch.
    reading.appliedBytes = *bytes;
    return reading;
}
