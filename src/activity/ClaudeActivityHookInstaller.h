#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

// Adds this executable, in hook mode, to Claude Code's user settings for the
// hook events the activity files follow, and removes those entries again. It
// recognises its own entries only by the exact commands of its install record
// and keeps every other entry and key. Blocking file work: call it off the
// main thread in the application.
namespace ClaudeActivityHookInstaller {

enum class Failure { invalidSettings, invalidState, unavailableApp };

// The install record "activity-hooks-install.json" lists under "commands"
// the hook commands this installer put into the settings and still owns;
// its backups are "activity-settings.backup-UUID.json", beside it.
inline constexpr qsizetype maximumCommands = 8;
inline constexpr qsizetype maximumCommandBytes = 16384;
inline constexpr qsizetype maximumStateBytes = 131072;

// The Claude Code events that get the hook, in the order they are added.
const QStringList &eventNames();

// The shell command that runs `executablePath` in hook mode: the path is one
// single-quoted word whatever it holds, and output and status are discarded.
QString hookCommand(const QString &executablePath);

// Each returns nothing on success (also when nothing had to change), else
// the message to show. `executablePath` is the resolved path of this program.
std::optional<QString> installIfNeeded(const QString &executablePath, const QString &homeDirectory);
std::optional<QString> uninstall(const QString &homeDirectory);

// The exceptions the internal steps throw; message() turns them into text.
struct Error final
{
    Failure failure;
};

// The settings' "hooks" value (undefined when absent) without the handlers
// whose command is owned; throws Error{invalidSettings} on a shape it cannot clean.
QJsonObject removeOwned(const QJsonValue &hooks, const QSet<QString> &commands);

QString message(Failure failure);
// Lock, folder, write and encoding failures.
QString genericMessage();

} // namespace ClaudeActivityHookInstaller
