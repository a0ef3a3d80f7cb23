#include "activity/ClaudeTelemetryInstaller.h"

#include "activity/ClaudeSettingsFile.h"

#include <QJsonObject>

namespace ClaudeTelemetryInstaller {

namespace {

const QString backupPrefix = QStringLiteral("telemetry-settings.backup-");
const QString envKey = QStringLiteral("env");

[[noreturn]] void fail(Failure failure, const QString &key = {})
{
    throw Error {failure, key};
}

QString messageOf(const std::exception_ptr &exception)
{
    try {
        std::rethrow_exception(exception);
    } catch (const Error &error) {
        return message(error);
    } catch (const ClaudeSettingsFile::Invalid &) {
        return message(Error {Failure::invalidSettings, {}});
    } catch (...) {
        return genericMessage();
    }
}

void writeState(const QString &path, const InstallState &state)
{
    QJsonObject env;
    for (auto it = state.env.cbegin(); it != state.env.cend(); ++it)
        env.insert(it.key(), it.value());
    const QJsonObject record {{QStringLiteral("schemaVersion"), state.schemaVersion},
                              {QStringLiteral("env"), env},
                              {QStringLiteral("backup"), state.backup}};
    ClaudeSettingsFile::writeRecord(path, record);
}

void add(const QString &homeDirectory, uint16_t port)
{
    const QString settingsPath = ClaudeSettingsFile::path(homeDirectory);
    const QString recordPath = statePath(homeDirectory);

    const ClaudeSettingsFile::Contents settings = ClaudeSettingsFile::read(settingsPath);
    const std::optional<InstallState> record = loadState(recordPath);
    const QJsonValue currentEnv = settings.object.value(envKey);
    if (!currentEnv.isUndefined() && !currentEnv.isObject())
        fail(Failure::invalidSettings);

    QJsonObject env = currentEnv.toObject();
    QMap<QString, QString> owned = record ? record->env : QMap<QString, QString>();
    const QMap<QString, QString> wanted = environment(port);
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        const QJsonValue current = env.value(it.key());
        if (current.isUndefined()
            || (current.isString() && owned.contains(it.key()) && current.toString() == owned.value(it.key()))) {
            env.insert(it.key(), it.value());
            owned.insert(it.key(), it.value());
        } else if (!(current.isString() && current.toString() == it.value())) {
            fail(Failure::conflict, it.key());
        }
    }
    ClaudeSettingsFile::removeUnnamedBackups(homeDirectory, backupPrefix, record ? record->backup : QString());
    QJsonObject updated = settings.object;
    updated.insert(envKey, env);
    const bool settingsChanged = updated != settings.object;
    if (!settingsChanged && record && record->env == owned)
        return;

    InstallState state;
    state.env = owned;
    if (record)
        state.backup = record->backup;
    if (!record || record->env.isEmpty()) {
        // A fresh copy of the settings before this install, kept under the
        // name already on record so that an off and on cycle leaves one copy.
        if (!record)
            state.backup = ClaudeSettingsFile::newBackupName(backupPrefix);
        ClaudeSettingsFile::writeBackup(homeDirectory, state.backup, settings.bytes);
    }
    writeState(recordPath, state);
    if (settingsChanged)
        ClaudeSettingsFile::write(settingsPath, updated, settings);
}

void remove(const QString &homeDirectory)
{
    const QString settingsPath = ClaudeSettingsFile::path(homeDirectory);
    const QString recordPath = statePath(homeDirectory);

    const std::optional<InstallState> record = loadState(recordPath);
    ClaudeSettingsFile::removeUnnamedBackups(homeDirectory, backupPrefix, record ? record->backup : QString());
    if (!record || record->env.isEmpty())
        return;
    const ClaudeSettingsFile::Contents settings = ClaudeSettingsFile::read(settingsPath);
    QJsonObject updated = settings.object;
    const QJsonValue currentEnv = updated.value(envKey);
    if (currentEnv.isObject()) {
        QJsonObject env = currentEnv.toObject();
        for (auto it = record->env.cbegin(); it != record->env.cend(); ++it) {
            // A value the user changed since is theirs now.
            if (env.value(it.key()) == QJsonValue(it.value()))
                env.remove(it.key());
        }
        if (env.isEmpty())
            updated.remove(envKey);
        else
            updated.insert(envKey, env);
    }
    if (updated != settings.object)
        ClaudeSettingsFile::write(settingsPath, updated, settings);
    InstallState state = *record;
    state.env.clear();
    writeState(recordPath, state);
}

} // namespace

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

QString statePath(const QString &homeDirectory)
{
    return ClaudeSettingsFile::installFolder(homeDirectory) + QStringLiteral("/telemetry-install.json");
}

std::optional<QString> install(const QString &homeDirectory, uint16_t port)
{
    return ClaudeSettingsFile::edit(
        homeDirectory, [&] { add(homeDirectory, port); }, &messageOf);
}

std::optional<QString> uninstall(const QString &homeDirectory)
{
    // Never installed from this home, or no home at all.
    if (homeDirectory.isEmpty() || !ClaudeSettingsFile::exists(statePath(homeDirectory)))
        return std::nullopt;
    return ClaudeSettingsFile::edit(
        homeDirectory, [&] { remove(homeDirectory); }, &messageOf);
}

std::optional<InstallState> loadState(const QString &path)
{
    std::optional<QJsonObject> record;
    try {
        record = ClaudeSettingsFile::readRecord(path, maximumStateBytes, backupPrefix);
    } catch (const ClaudeSettingsFile::InvalidRecord &) {
        fail(Failure::invalidState);
    }
    if (!record)
        return std::nullopt;
    const QJsonValue env = record->value(QLatin1String("env"));
    if (!env.isObject() || env.toObject().size() > maximumEntries)
        fail(Failure::invalidState);
    InstallState state;
    const QJsonObject entries = env.toObject();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (!it.value().isString() || it.key().toUtf8().size() > maximumKeyBytes
            || it.value().toString().toUtf8().size() > maximumValueBytes)
            fail(Failure::invalidState);
        state.env.insert(it.key(), it.value().toString());
    }
    state.backup = record->value(QLatin1String("backup")).toString();
    return state;
}

QString message(const Error &error)
{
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
