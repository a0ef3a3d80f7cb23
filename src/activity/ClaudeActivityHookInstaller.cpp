#include "activity/ClaudeActivityHookInstaller.h"

#include "activity/ClaudeSettingsFile.h"
#include "activity/hook/ClaudeActivityFiles.h"
#include "platform/SafeFile.h"

#include <QJsonArray>
#include <algorithm>
#include <unistd.h>

namespace ClaudeActivityHookInstaller {

namespace {

const QString backupPrefix = QStringLiteral("activity-settings.backup-");
const QString notificationMatcher = QStringLiteral("permission_prompt|idle_prompt");

[[noreturn]] void fail(Failure failure)
{
    throw Error {failure};
}

QString messageOf(const std::exception_ptr &exception)
{
    try {
        std::rethrow_exception(exception);
    } catch (const Error &error) {
        return message(error.failure);
    } catch (const ClaudeSettingsFile::Invalid &) {
        return message(Failure::invalidSettings);
    } catch (...) {
        return genericMessage();
    }
}

bool usableExecutable(const QString &path)
{
    if (!path.startsWith(u'/'))
        return false;
    const std::string native = SafeFile::native(path);
    return ClaudeActivityFiles::regularFile(native) && ::access(native.c_str(), X_OK) == 0;
}

QJsonObject hookGroup(const QString &eventName, const QString &command)
{
    QJsonObject handler {{QStringLiteral("type"), QStringLiteral("command")},
                         {QStringLiteral("command"), command},
                         {QStringLiteral("timeout"), 2}};
    QJsonObject group {{QStringLiteral("hooks"), QJsonArray {handler}}};
    if (eventName == QLatin1String("Notification"))
        group.insert(QStringLiteral("matcher"), notificationMatcher);
    return group;
}

bool isOwned(const QJsonValue &handler, const QSet<QString> &commands)
{
    const QJsonObject object = handler.toObject();
    const QJsonValue command = object.value(QLatin1String("command"));
    return object.value(QLatin1String("type")) == QLatin1String("command") && command.isString()
        && commands.contains(command.toString());
}

bool isListOfObjects(const QJsonValue &value)
{
    if (!value.isArray())
        return false;
    const QJsonArray list = value.toArray();
    return std::all_of(list.begin(), list.end(), [](const QJsonValue &item) { return item.isObject(); });
}

void writeState(const QString &path, const InstallState &state)
{
    ClaudeSettingsFile::writeRecord(path,
                                    {{QStringLiteral("schemaVersion"), state.schemaVersion},
                                     {QStringLiteral("commands"), QJsonArray::fromStringList(state.commands)},
                                     {QStringLiteral("backup"), state.backup}});
}

void install(const QString &command, const QString &homeDirectory)
{
    const QString settingsPath = ClaudeSettingsFile::path(homeDirectory);
    const QString recordPath = statePath(homeDirectory);

    // Everything is read and checked before the first write.
    ClaudeSettingsFile::Contents settings = ClaudeSettingsFile::read(settingsPath);
    const std::optional<InstallState> record = loadState(recordPath);
    const QStringList owned = record ? record->commands : QStringList();
    QJsonObject hooks
        = removeOwned(settings.object.value(QLatin1String("hooks")), QSet<QString>(owned.begin(), owned.end()));
    ClaudeSettingsFile::removeUnnamedBackups(homeDirectory, backupPrefix, record ? record->backup : QString());
    for (const QString &eventName : eventNames()) {
        QJsonArray groups = hooks.value(eventName).toArray();
        groups.append(hookGroup(eventName, command));
        hooks.insert(eventName, groups);
    }
    QJsonObject updated = settings.object;
    updated.insert(QStringLiteral("hooks"), hooks);

    InstallState state;
    if (!record) {
        // One copy of the settings as they were before our first change, and
        // only one: later installs after an uninstall take none.
        state.backup = ClaudeSettingsFile::newBackupName(backupPrefix);
        ClaudeSettingsFile::writeBackup(homeDirectory, state.backup, settings.bytes);
    } else {
        if (record->commands == QStringList {command} && updated == settings.object)
            return;
        state = *record;
    }

    QStringList commands = state.commands;
    commands.append(command);
    commands.removeDuplicates();
    commands.sort();
    state.commands = commands;
    // The record lists the new command before the settings name it, so an
    // interrupted install is cleaned by the next run.
    writeState(recordPath, state);
    ClaudeSettingsFile::write(settingsPath, updated, settings);
    state.commands = QStringList {command};
    writeState(recordPath, state);
}

void removeInstalled(const QString &homeDirectory)
{
    const QString settingsPath = ClaudeSettingsFile::path(homeDirectory);
    const QString recordPath = statePath(homeDirectory);

    const std::optional<InstallState> record = loadState(recordPath);
    ClaudeSettingsFile::removeUnnamedBackups(homeDirectory, backupPrefix, record ? record->backup : QString());
    if (!record || record->commands.isEmpty())
        return;
    const ClaudeSettingsFile::Contents settings = ClaudeSettingsFile::read(settingsPath);
    const QJsonObject hooks = removeOwned(settings.object.value(QLatin1String("hooks")),
                                          QSet<QString>(record->commands.begin(), record->commands.end()));
    QJsonObject updated = settings.object;
    if (updated.contains(QLatin1String("hooks")))
        updated.insert(QStringLiteral("hooks"), hooks);
    if (updated != settings.object)
        ClaudeSettingsFile::write(settingsPath, updated, settings);
    InstallState state = *record;
    state.commands.clear();
    writeState(recordPath, state);
}

} // namespace

const QStringList &eventNames()
{
    static const QStringList names {
        QStringLiteral("UserPromptSubmit"),   QStringLiteral("PreToolUse"),        QStringLiteral("PostToolUse"),
        QStringLiteral("PostToolUseFailure"), QStringLiteral("PermissionRequest"), QStringLiteral("Stop"),
        QStringLiteral("StopFailure"),        QStringLiteral("SessionEnd"),        QStringLiteral("Notification"),
        QStringLiteral("SubagentStart"),      QStringLiteral("SubagentStop"),
    };
    return names;
}

QString hookCommand(const QString &executablePath)
{
    QString quoted = executablePath;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + QStringLiteral("' --claude-activity-hook >/dev/null 2>&1 || true");
}

QString statePath(const QString &homeDirectory)
{
    return ClaudeSettingsFile::installFolder(homeDirectory) + QStringLiteral("/activity-hooks-install.json");
}

std::optional<QString> installIfNeeded(const QString &executablePath, const QString &homeDirectory)
{
    if (!usableExecutable(executablePath))
        return message(Failure::unavailableApp);
    const QString command = hookCommand(executablePath);
    return ClaudeSettingsFile::edit(
        homeDirectory, [&] { install(command, homeDirectory); }, &messageOf);
}

std::optional<QString> uninstall(const QString &homeDirectory)
{
    // Never installed from this home (or no home at all): nothing to take, not even the lock.
    if (homeDirectory.isEmpty() || !ClaudeSettingsFile::exists(statePath(homeDirectory)))
        return std::nullopt;
    return ClaudeSettingsFile::edit(
        homeDirectory, [&] { removeInstalled(homeDirectory); }, &messageOf);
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
    const QJsonValue commands = record->value(QLatin1String("commands"));
    if (!commands.isArray() || commands.toArray().size() > maximumCommands)
        fail(Failure::invalidState);
    InstallState state;
    for (const QJsonValue &command : commands.toArray()) {
        if (!command.isString() || command.toString().toUtf8().size() > maximumCommandBytes)
            fail(Failure::invalidState);
        state.commands.append(command.toString());
    }
    state.backup = record->value(QLatin1String("backup")).toString();
    return state;
}

QJsonObject removeOwned(const QJsonValue &hooks, const QSet<QString> &commands)
{
    if (hooks.isUndefined())
        return {};
    if (!hooks.isObject())
        fail(Failure::invalidSettings);
    QJsonObject cleaned = hooks.toObject();
    for (auto event = cleaned.begin(); event != cleaned.end(); ++event) {
        if (!isListOfObjects(event.value()))
            fail(Failure::invalidSettings);
        QJsonArray groups;
        for (const QJsonValue &value : event.value().toArray()) {
            QJsonObject group = value.toObject();
            const QJsonValue handlers = group.value(QLatin1String("hooks"));
            if (group.isEmpty() || !isListOfObjects(handlers))
                fail(Failure::invalidSettings);
            QJsonArray kept;
            for (const QJsonValue &handler : handlers.toArray()) {
                if (!isOwned(handler, commands))
                    kept.append(handler);
            }
            if (kept.size() == handlers.toArray().size()) {
                groups.append(group);
            } else if (!kept.isEmpty()) {
                group.insert(QStringLiteral("hooks"), kept);
                groups.append(group);
            }
        }
        event.value() = groups;
    }
    return cleaned;
}

QString message(Failure failure)
{
    switch (failure) {
    case Failure::invalidSettings:
        return QStringLiteral("Claude 设置格式无效，未修改配置。");
    case Failure::invalidState:
        return QStringLiteral("活动采集安装记录无效，未修改 Claude 配置。");
    case Failure::unavailableApp:
        return QStringLiteral("请从完整的 Kavelin 应用安装活动采集。");
    }
    return genericMessage();
}

QString genericMessage()
{
    return QStringLiteral("无法保存活动采集配置，请检查本地文件权限。");
}

} // namespace ClaudeActivityHookInstaller
