/*
 * Builds the hook entries that run this executable for each Claude Code event and passes the
 * planning and removal steps to ClaudeSettingsFile's shared install and uninstall, through one
 * Share that names this installer's record. installIfNeeded checks the executable and quotes it
 * into a single shell command. claim() then strips every handler whose command the record lists
 * and appends a fresh group for each event. uninstall uses removal(), which strips the same
 * commands. removeOwned throws Error on shapes it cannot clean, and messageOf turns whatever a run
 * threw into the text that message() gives.
 */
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

// Throwing Error rather than returning lets the shared edit catch it with everything else and
// still recover the exact Failure in messageOf.
[[noreturn]] void fail(Failure failure)
{
    throw Error {failure};
}

// Called with whatever a run threw. This installer's Error keeps its own failure, settings and
// record faults get fixed texts, and anything else, file errors included, gets the generic text.
QString messageOf(const std::exception_ptr &exception)
{
    try {
        std::rethrow_exception(exception);
    } catch (const Error &error) {
        return message(error.failure);
    } catch (const ClaudeSettingsFile::Invalid &) {
        return message(Failure::invalidSettings);
    } catch (const ClaudeSettingsFile::InvalidRecord &) {
        return message(Failure::invalidState);
    } catch (...) {
        return genericMessage();
    }
}

bool usableExecutable(const QString &path)
{
    // A relative path is refused outright. So is anything that is not a regular file or that this
    // process may not execute (access with X_OK).
    if (!path.startsWith(u'/'))
        return false;
    const std::string native = SafeFile::native(path);
    return ClaudeActivityFiles::regularFile(native) && ::access(native.c_str(), X_OK) == 0;
}

// Example: for "Notification" the result is
// {"hooks":[{"type":"command","command":cmd,"timeout":2}],"matcher":"permission_prompt|idle_prompt"}.
// Every other event gets the same group without "matcher".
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
    // A handler that is not an object reads as an empty object, so it is never counted as owned
    // and is kept.
    const QJsonObject object = handler.toObject();
    const QJsonValue command = object.value(QLatin1String("command"));
    return object.value(QLatin1String("type")) == QLatin1String("command") && command.isString()
        && commands.contains(command.toString());
}

// An empty array passes, so an event with no groups is a valid shape.
bool isListOfObjects(const QJsonValue &value)
{
    if (!value.isArray())
        return false;
    const QJsonArray list = value.toArray();
    return std::all_of(list.begin(), list.end(), [](const QJsonValue &item) { return item.isObject(); });
}

// The Share's ownedIsValid: at most maximumCommands strings, each at most maximumCommandBytes in
// UTF-8. Anything else makes the whole record InvalidRecord.
bool isValidOwned(const QJsonValue &owned)
{
    if (!owned.isArray() || owned.toArray().size() > maximumCommands)
        return false;
    const QJsonArray commands = owned.toArray();
    return std::all_of(commands.begin(), commands.end(), [](const QJsonValue &command) {
        return command.isString() && command.toString().toUtf8().size() <= maximumCommandBytes;
    });
}

QSet<QString> commandsIn(const QJsonValue &owned)
{
    // Owned has already passed isValidOwned, so every item converts to a string.
    const QStringList commands = owned.toVariant().toStringList();
    return QSet<QString>(commands.begin(), commands.end());
}

const ClaudeSettingsFile::Share &share()
{
    // Built once on first use. Install and uninstall share it, so both agree on the record name,
    // the backup prefix and the "commands" key.
    static const ClaudeSettingsFile::Share share {QStringLiteral("activity-hooks-install.json"),
                                                  backupPrefix,
                                                  maximumStateBytes,
                                                  QStringLiteral("commands"),
                                                  &isValidOwned,
                                                  &messageOf};
    return share;
}

ClaudeSettingsFile::Claim claim(const QString &command, const QJsonObject &settings,
                                const std::optional<QJsonValue> &owned)
{
    // Without a record nothing is owned yet, so no existing handler is removed.
    const QJsonValue recorded = owned.value_or(QJsonArray());
    // Owned handlers go first, so a repeat install still ends with one group of ours per event.
    // Example: the record owns the command for /a and the install runs from /b; /a's handlers are
    // removed and /b's appended after the user's groups.
    QJsonObject hooks = removeOwned(settings.value(QLatin1String("hooks")), commandsIn(recorded));
    for (const QString &eventName : eventNames()) {
        QJsonArray groups = hooks.value(eventName).toArray();
        groups.append(hookGroup(eventName, command));
        hooks.insert(eventName, groups);
    }
    ClaudeSettingsFile::Claim claim;
    claim.settings = settings;
    claim.settings.insert(QStringLiteral("hooks"), hooks);
    // Once the settings are written, the record owns only the new command.
    claim.owned = QJsonArray {command};
    // The record lists the new command before the settings name it, and the
    // old ones until the settings no longer do, so an interrupted install is
    // cleaned up by the next run.
    QStringList commands = recorded.toVariant().toStringList();
    commands.append(command);
    commands.removeDuplicates();
    // Sorted and deduplicated, a repeat install from the same path gives exactly [command]. That
    // equals owned, so installLocked skips its second record write.
    commands.sort();
    claim.ownedWhileWriting = QJsonArray::fromStringList(commands);
    return claim;
}

QJsonObject removal(const QJsonObject &settings, const QJsonValue &owned)
{
    const QJsonObject hooks = removeOwned(settings.value(QLatin1String("hooks")), commandsIn(owned));
    QJsonObject updated = settings;
    // Settings without "hooks" stay without it, so they compare equal and uninstall writes no
    // settings.
    if (updated.contains(QLatin1String("hooks")))
        updated.insert(QStringLiteral("hooks"), hooks);
    return updated;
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
    // Example: /opt/it's/app becomes '/opt/it'\''s/app' followed by the flag and redirections.
    // Each inner quote closes the word, adds an escaped quote and reopens it.
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + QStringLiteral("' --claude-activity-hook >/dev/null 2>&1 || true");
}

std::optional<QString> installIfNeeded(const QString &executablePath, const QString &homeDirectory)
{
    if (!usableExecutable(executablePath))
        return message(Failure::unavailableApp);
    const QString command = hookCommand(executablePath);
    return ClaudeSettingsFile::install(homeDirectory, share(),
                                       [&](const QJsonObject &settings, const std::optional<QJsonValue> &owned) {
                                           return claim(command, settings, owned);
                                       });
}

std::optional<QString> uninstall(const QString &homeDirectory)
{
    return ClaudeSettingsFile::uninstall(homeDirectory, share(), &removal);
}

QJsonObject removeOwned(const QJsonValue &hooks, const QSet<QString> &commands)
{
    if (hooks.isUndefined())
        return {};
    if (!hooks.isObject())
        fail(Failure::invalidSettings);
    QJsonObject cleaned = hooks.toObject();
    for (auto event = cleaned.begin(); event != cleaned.end(); ++event) {
        // An event whose value is not a list of objects fails the whole clean, before anything is
        // written.
        if (!isListOfObjects(event.value()))
            fail(Failure::invalidSettings);
        QJsonArray groups;
        for (const QJsonValue &value : event.value().toArray()) {
            QJsonObject group = value.toObject();
            const QJsonValue handlers = group.value(QLatin1String("hooks"));
            // Each group must be a non-empty object whose "hooks" is a list of objects.
            if (group.isEmpty() || !isListOfObjects(handlers))
                fail(Failure::invalidSettings);
            QJsonArray kept;
            for (const QJsonValue &handler : handlers.toArray()) {
                if (!isOwned(handler, commands))
                    kept.append(handler);
            }
            // An untouched group is kept as it was. A partly owned group keeps its other handlers
            // and keys. A group left with no handlers is dropped.
            if (kept.size() == handlers.toArray().size()) {
                groups.append(group);
            } else if (!kept.isEmpty()) {
                group.insert(QStringLiteral("hooks"), kept);
                groups.append(group);
            }
        }
        // The event key itself stays, as an empty list when every group was ours.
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
    // Reached only by a value outside the three named failures.
    return genericMessage();
}

QString genericMessage()
{
    return QStringLiteral("无法保存活动采集配置，请检查本地文件权限。");
}

} // namespace ClaudeActivityHookInstaller
