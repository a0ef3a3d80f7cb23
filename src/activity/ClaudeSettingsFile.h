#pragma once

#include "activity/hook/ClaudeActivityFiles.h"
#include "platform/hook/EditedFile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <chrono>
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

// The user (or Claude Code) saved the settings between our read and our
// write: their file stays, and the edit starts over from it.
class Changed final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// How long settings that do not parse must stay as they are before they count as invalid.
inline constexpr std::chrono::milliseconds invalidReadSettling {500};

// Throws Invalid; a missing file reads as an empty object. Content that does
// not parse is Invalid only once it stayed the same for invalidReadSettling,
// and Changed when it changed meanwhile.
Contents read(const QString &path);
// The same for bytes already read.
QJsonObject parse(const QByteArray &bytes);

// False when an integer in the (valid) JSON text lies outside what a 64-bit
// integer holds: it would come back as a rounded double.
bool numbersSurviveRewrite(QByteArrayView json);

// Pretty-printed, keys sorted, slashes as they are.
QByteArray encoded(const QJsonObject &settings);
// Replaces the file atomically with 0600 while it is still the one `read`
// gave; throws Changed when it is not (or when another program's save took
// the place of ours before we are done), EditedFile::KeptChanging when that
// program saved through a whole write, std::system_error when writing fails.
void write(const QString &path, const QJsonObject &settings, const Contents &read);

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

// The backups of another program's save found under the name of one of our
// temporary settings files (left by a run cut short after ours took the
// settings' name, or by a save that could not be put back): the prefix, an
// upper-case UUID and ".json". Every edit makes them, under the lock, before
// and after its work.
inline constexpr char displacedBackupPrefix[] = "settings-backup-displaced-";

// How many times an edit starts over after the settings changed under it.
inline constexpr int maximumRestarts = 5;

// HOME is empty or unset: there are no settings to look at.
QString noHomeMessage();
// The settings changed under every one of the edit's attempts, or another
// program saved them without pause while one was written.
QString busyMessage();

// An install record in the install folder that is there but cannot be trusted.
class InvalidRecord final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One installer's share of the settings. Its install record (a regular file
// in the install folder, compact JSON, 0600) holds "schemaVersion" 1, under
// `ownedKey` what the installer put into the settings and still owns (a list
// or an object; empty once removed), and under "backup" the name of the copy
// of the settings taken before its latest install from owning nothing.
struct Share final
{
    QString recordName;
    // Backups are named this, an upper-case UUID and ".json".
    QString backupPrefix;
    qsizetype recordLimit = 0;
    QString ownedKey;
    // False for an owned value that this installer never writes: the record is invalid then.
    std::function<bool(const QJsonValue &owned)> ownedIsValid;
    // The installer's text for what a run threw: Invalid, InvalidRecord, its
    // own errors, and anything else (file errors) as its generic text.
    std::function<QString(const std::exception_ptr &)> messageOf;
};

// What an install comes to, worked out from the settings and what the record owns.
struct Claim final
{
    QJsonObject settings;
    QJsonValue owned;
    // Listed while the settings are written when that must be more than
    // `owned`, so that a run cut short in between still cleans it up.
    std::optional<QJsonValue> ownedWhileWriting;
};

// Given the settings read and what the record owns (nothing without a record).
using Plan = std::function<Claim(const QJsonObject &settings, const std::optional<QJsonValue> &owned)>;
// Given the settings read and what the record owns: the settings without it.
using Removal = std::function<QJsonObject(const QJsonObject &settings, const QJsonValue &owned)>;

// Under the lock, from the start again when the settings change under it:
// reads the settings and the record, and when the claim differs from them
// writes a backup (when the record owned nothing), the record and the
// settings, in that order. Nothing on success, else the text to show.
std::optional<QString> install(const QString &homeDirectory, const Share &share, const Plan &plan);
// Without a record there is nothing to remove and nothing is touched, not
// even the lock. Else, under the lock, takes what the record owns out of the
// settings and empties the record; backups stay.
std::optional<QString> uninstall(const QString &homeDirectory, const Share &share, const Removal &removal);

// A fresh backup name: the prefix, an upper-case UUID and ".json".
QString newBackupName(const QString &backupPrefix);

} // namespace ClaudeSettingsFile
