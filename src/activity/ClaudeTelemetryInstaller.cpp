/*
 * Supplies the telemetry-specific rules that ClaudeSettingsFile applies when it installs or
 * removes entries under "env" in the settings. share() bundles the record name, backup prefix,
 * size limit, env key, record validator and exception-to-text mapper. install hands over a claim
 * callback bound to the port, and uninstall hands over removal. claim merges the wanted entries
 * and keeps in "owned" those it wrote, while removal deletes only entries whose value still
 * matches that record. Failures are thrown as Error and turned into text by messageOf and message.
 */
#include "activity/ClaudeTelemetryInstaller.h"

#include "activity/ClaudeSettingsFile.h"

#include <QJsonObject>

namespace ClaudeTelemetryInstaller {

namespace {

const QString backupPrefix = QStringLiteral("telemetry-settings.backup-");
const QString envKey = QStringLiteral("env");

// Throws an Error that carries the failure and, for a conflict, the offending key; messageOf turns
// it back into text.
[[noreturn]] void fail(Failure failure, const QString &key = {})
{
    throw Error {failure, key};
}

// Rethrowing is what lets the exception be sorted by type: the settings file's Invalid maps to the
// invalidSettings text, InvalidRecord to invalidState, and anything unknown to the generic text.
QString messageOf(const std::exception_ptr &exception)
{
    try {
        std::rethrow_exception(exception);
    } catch (const Error &error) {
        return message(error);
    } catch (const ClaudeSettingsFile::Invalid &) {
        return message(Error {Failure::invalidSettings, {}});
    } catch (const ClaudeSettingsFile::InvalidRecord &) {
        return message(Error {Failure::invalidState, {}});
    } catch (...) {
        return genericMessage();
    }
}

// Rejects the whole record unless it is an object of at most maximumEntries string values with
// bounded UTF-8 key and value sizes; one numeric value or a 17th entry is enough to reject it.
bool isValidOwned(const QJsonValue &owned)
{
    if (!owned.isObject() || owned.toObject().size() > maximumEntries)
        return false;
    const QJsonObject entries = owned.toObject();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (!it.value().isString() || it.key().toUtf8().size() > maximumKeyBytes
            || it.value().toString().toUtf8().size() > maximumValueBytes)
            return false;
    }
    return true;
}

const ClaudeSettingsFile::Share &share()
{
    static const ClaudeSettingsFile::Share share {
        QStringLiteral("telemetry-install.json"), backupPrefix, maximumStateBytes, envKey, &isValidOwned, &messageOf};
    return share;
}

// Example: the record holds the endpoint for port 4000 and the port is now 4001, so the current
// value equals the owned one and is overwritten. A user value such as OTEL_LOGS_EXPORTER "console"
// throws a conflict before anything is written. A user value already equal to the wanted one is
// accepted but not recorded, so removal leaves it in place.
ClaudeSettingsFile::Claim claim(uint16_t port, const QJsonObject &settings, const std::optional<QJsonValue> &recorded)
{
    const QJsonValue currentEnv = settings.value(envKey);
    // An absent env is fine because toObject() then yields an empty object; an env of any other
    // type aborts the whole claim.
    if (!currentEnv.isUndefined() && !currentEnv.isObject())
        fail(Failure::invalidSettings);

    QJsonObject env = currentEnv.toObject();
    // With no record yet, nothing is owned, so only absent keys can be set.
    QJsonObject owned = recorded.value_or(QJsonObject()).toObject();
    const QMap<QString, QString> wanted = environment(port);
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        const QJsonValue current = env.value(it.key());
        // Absent, or still the value we wrote (for another port, say): ours to set.
        if (current.isUndefined() || (current.isString() && current == owned.value(it.key()))) {
            env.insert(it.key(), it.value());
            owned.insert(it.key(), it.value());
        } else if (!(current.isString() && current.toString() == it.value())) {
            fail(Failure::conflict, it.key());
        }
    }
    // Copies the settings and replaces only "env"; every other top-level key stays as it was.
    ClaudeSettingsFile::Claim claim;
    claim.settings = settings;
    claim.settings.insert(envKey, env);
    claim.owned = owned;
    return claim;
}

QJsonObject removal(const QJsonObject &settings, const QJsonValue &owned)
{
    QJsonObject updated = settings;
    const QJsonValue currentEnv = updated.value(envKey);
    // A missing or non-object env has nothing of ours in it, so the settings come back unchanged.
    if (!currentEnv.isObject())
        return updated;
    QJsonObject env = currentEnv.toObject();
    const QJsonObject entries = owned.toObject();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        // A value the user changed since is theirs now.
        if (env.value(it.key()) == it.value())
            env.remove(it.key());
    }
    // An env emptied by the removal is dropped rather than left as an empty object.
    if (env.isEmpty())
        updated.remove(envKey);
    else
        updated.insert(envKey, env);
    return updated;
}

} // namespace

// QMap orders its keys, so iteration in claim follows ascending key order.
QMap<QString, QString> environment(uint16_t port)
{
    return {
        {QStringLiteral("CLAUDE_CODE_ENABLE_TELEMETRY"), QStringLiteral("1")},
        {QStringLiteral("OTEL_EXPORTER_OTLP_LOGS_COMPRESSION"), QStringLiteral("none")},
        {QStringLiteral("OTEL_EXPORTER_OTLP_LOGS_ENDPOINT"), endpoint(port)},
        {QStringLiteral("OTEL_EXPORTER_OTLP_LOGS_PROTOCOL"), QStringLiteral("http/json")},
        {QStringLiteral("OTEL_LOGS_EXPORTER"), QStringLiteral("otlp")},
        {QStringLiteral("OTEL_LOGS_EXPORT_INTERVAL"), QStringLiteral("1000")},
    };
}

QString endpoint(uint16_t port)
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(port) + QStringLiteral("/v1/logs");
}

std::optional<QString> install(const QString &homeDirectory, uint16_t port)
{
    return ClaudeSettingsFile::install(homeDirectory, share(),
                                       [port](const QJsonObject &settings, const std::optional<QJsonValue> &recorded) {
                                           return claim(port, settings, recorded);
                                       });
}

std::optional<QString> uninstall(const QString &homeDirectory)
{
    return ClaudeSettingsFile::uninstall(homeDirectory, share(), &removal);
}

QString message(const Error &error)
{
    // Every enumerator returns inside the switch; only a value outside the enum reaches the
    // generic text.
    switch (error.failure) {
    case Failure::conflict:
        return QStringLiteral("Claude 设置的 env 里已有 ") + error.key
            + QStringLiteral(
                   "，取值与 Kavelin 需要的不同，未修改配置。若你在用自己的 OpenTelemetry 采集器，请保留原设置。");
    case Failure::invalidSettings:
        return QStringLiteral("Claude 设置格式无效，未修改配置。");
    case Failure::invalidState:
        return QStringLiteral("遥测安装记录无效，未修改 Claude 配置。");
    }
    return genericMessage();
}

QString genericMessage()
{
    return QStringLiteral("无法保存遥测配置，请检查本地文件权限。");
}

} // namespace ClaudeTelemetryInstaller
