#pragma once

#include "activity/hook/ClaudeActivityFiles.h"
#include "platform/hook/EditedFile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

// Claude Code's user settings (".claude/settings.json"), as the installers
// read and rewrite it. The user keeps their own keys there, so anything we
// could not write back exactly as it was is refused instead of rewritten.
namespace ClaudeSettingsFile {

inline constexpr size_t maximumBytes = 4 * 1024 * 1024;

// Not a regular file (a link or a FIFO included), too large, unreadable, not
// JSON, not an object, or holding a number that would change on rewrite.
class Invalid final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

QString path(const QString &homeDirectory);
// ".claude/kavelin": the installers' records, backups and lock.
QString installFolder(const QString &homeDirectory);

struct Contents final
{
    // The bytes as read: "{}" when there is no file.
    QByteArray bytes;
    QJsonObject object;
    // Which file was read; nothing when there was none.
    std::optional<EditedFile::Stamp> stamp;
};

// Throws Invalid; a missing file reads as an empty object.
Contents read(const QString &path);
// The same for bytes already read.
QJsonObject parse(const QByteArray &bytes);

// The user (or Claude Code) saved the settings between our read and our
// write: the write did not happen, and the edit starts over from the new file.
class Changed final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// False when an integer in the (valid) JSON text lies outside what a 64-bit
// integer holds: it would come back as a rounded double.
bool numbersSurviveRewrite(QByteArrayView json);

// Pretty-printed, keys sorted, slashes as they are.
QByteArray encoded(const QJsonObject &settings);
// Replaces the file atomically with 0600 while it is still the one `read`
// gave; throws Changed when it is not, std::system_error when writing fails.
void write(const QString &path, const QJsonObject &settings, const Contents &read);
// Runs in write() before the file is looked at again, where another
// program's save would fall; for the tests. Empty removes it.
void setBeforeReplace(std::function<void()> hook);

// Serialises every edit of the settings by this program: the two activity
// installers and the status-line installer take this one lock
// (".claude/kavelin/settings.lock"), held across processes with an
// open-file-description lock and inside this process with a mutex as well.
std::mutex &inProcessLock();
template<typename Body> auto withLock(const QString &homeDirectory, Body &&body)
{
    const std::scoped_lock guard(inProcessLock());
    return ClaudeActivityFiles::withLock(installFolder(homeDirectory).toStdString(), "settings",
                                         std::forward<Body>(body));
}

// Removes the temporary files of a settings or record write that a kill cut
// short. Call only while holding the lock.
void removeOrphanedTemporaries(const QString &homeDirectory);

// How many times an edit starts over after the settings changed under it.
inline constexpr int maximumRestarts = 5;

// Runs an installer's edit under the lock, again from the start (so from the
// new settings) when it throws Changed, at most maximumRestarts times; nothing
// on success, else the text that `messageOf` gives for what the edit threw.
// An empty home (there is none) fails as a file error.
std::optional<QString> edit(const QString &homeDirectory, const std::function<void()> &body,
                            const std::function<QString(const std::exception_ptr &)> &messageOf);

// An install record in the install folder that is there but cannot be trusted.
class InvalidRecord final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// True when something (a link included) is at the path.
bool exists(const QString &path);
// An install record: nothing when missing; else a regular file within `limit`
// holding an object with "schemaVersion" 1 and a "backup" that is a bare file
// name of the form prefix...".json". Throws InvalidRecord.
std::optional<QJsonObject> readRecord(const QString &path, qsizetype limit, const QString &backupPrefix);
// Compact, atomically, 0600.
void writeRecord(const QString &path, const QJsonObject &record);
// A fresh backup name: the prefix, an upper-case UUID and ".json".
QString newBackupName(const QString &backupPrefix);
// Puts the bytes under the backup name in the install folder.
void writeBackup(const QString &homeDirectory, const QString &name, const QByteArray &bytes);
// Removes the backups of the form newBackupName() gives, other than `kept`: a
// kill between writing a backup and the record that names it leaves a full
// copy of the settings that nothing would ever remove. Call only while
// holding the lock; failures are ignored.
void removeUnnamedBackups(const QString &homeDirectory, const QString &backupPrefix, const QString &kept);

} // namespace ClaudeSettingsFile
