// The steps that the activity hook and telemetry installers share: the lock,
// the restarts, the install record and the backups.
#include "activity/ClaudeSettingsFile.h"

#include "platform/SafeFile.h"
#include "platform/hook/PrivateFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QUuid>

#include <unistd.h>

namespace ClaudeSettingsFile {

namespace {

class NoHome final : public std::runtime_error
{
public:
    NoHome() : std::runtime_error("HOME is empty or unset") { }
};

struct Record final
{
    QJsonValue owned;
    QString backup;
};

QString recordPath(const QString &homeDirectory, const Share &share)
{
    return installFolder(homeDirectory) + u'/' + share.recordName;
}

bool ownsNothing(const QJsonValue &owned)
{
    return (owned.isArray() && owned.toArray().isEmpty()) || (owned.isObject() && owned.toObject().isEmpty());
}

// Nothing when there is no record; throws InvalidRecord.
std::optional<Record> readRecord(const QString &homeDirectory, const Share &share)
{
    const QString path = recordPath(homeDirectory, share);
    std::string bytes;
    try {
        bytes = PrivateFile::readAll(SafeFile::native(path), static_cast<size_t>(share.recordLimit),
                                     PrivateFile::LastLink::refuse);
    } catch (const std::system_error &error) {
        if (error.code() == std::errc::no_such_file_or_directory)
            return std::nullopt;
        throw InvalidRecord(error.what());
    }
    const QJsonDocument document
        = QJsonDocument::fromJson(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    const QJsonObject record = document.object();
    const QJsonValue version = record.value(QLatin1String("schemaVersion"));
    const QJsonValue backup = record.value(QLatin1String("backup"));
    const QJsonValue owned = record.value(share.ownedKey);
    if (!document.isObject() || !version.isDouble() || version.toDouble() != 1.0 || !backup.isString())
        throw InvalidRecord("not a record of schema 1");
    // A bare file name, so that no backup is ever written anywhere else.
    const QString name = backup.toString();
    if (!name.startsWith(share.backupPrefix) || !name.endsWith(QLatin1String(".json")) || name.contains(u'/'))
        throw InvalidRecord("backup name");
    if (!share.ownedIsValid(owned))
        throw InvalidRecord("owned entries");
    return Record {owned, name};
}

void writeRecord(const QString &homeDirectory, const Share &share, const Record &record)
{
    const QJsonObject object {{QStringLiteral("schemaVersion"), 1},
                              {share.ownedKey, record.owned},
                              {QStringLiteral("backup"), record.backup}};
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    PrivateFile::replaceAtomically(SafeFile::native(recordPath(homeDirectory, share)),
                                   std::string_view(bytes.constData(), bytes.size()));
}

// A new file every time: a backup is the user's copy of their settings, and
// no run of ours overwrites or removes one, not even one that a kill left
// without a record naming it.
void writeBackup(const QString &homeDirectory, const QString &name, const QByteArray &bytes)
{
    const std::string path = SafeFile::native(installFolder(homeDirectory) + u'/' + name);
    const std::string temporary = PrivateFile::temporaryPathFor(path);
    if (!PrivateFile::createThrough(path, temporary, std::string_view(bytes.constData(), bytes.size())))
        PrivateFile::throwErrno(EEXIST, "create", path);
    PrivateFile::syncDirectory(PrivateFile::folderOf(path));
}

// The files of Kavelin's installers in the install folder: the records, the
// backups and the status-line bridge. The status-line installer tidies the
// temporary files of the same names.
bool isInstallFile(std::string_view name)
{
    return name == "install-state.json" || name == "bridge.py" || name.starts_with("settings-backup-")
        || name.starts_with("activity-") || name.starts_with("telemetry-");
}

// Tidies the temporary files that a stopped run of any of Kavelin's
// installers left, or that hold a save which could not be put back. An
// install file's goes, as does a settings one that is empty or holds the
// settings' current bytes. Any other settings one may hold another program's
// newest save: it goes only once a backup of it is written, and stays where
// that fails. Call only while holding the lock.
void tidyOrphanedTemporaries(const QString &homeDirectory)
{
    const std::string folder = SafeFile::native(homeDirectory + QStringLiteral("/.claude"));
    const std::vector<std::string> orphans = PrivateFile::orphanedTemporaries(
        folder, {".tmp"}, [](std::string_view name) { return name == "settings.json"; });
    if (!orphans.empty()) {
        const std::optional<std::string> current
            = PrivateFile::readCapped(SafeFile::native(path(homeDirectory)), maximumBytes);
        for (const std::string &orphan : orphans) {
            // One that cannot be read cannot be told from a save: it stays.
            const std::optional<std::string> bytes = PrivateFile::readCapped(orphan, maximumBytes);
            if (!bytes)
                continue;
            if (!bytes->empty() && bytes != current) {
                try {
                    writeBackup(homeDirectory, newBackupName(QLatin1String(displacedBackupPrefix)),
                                QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())));
                } catch (const std::exception &) {
                    continue;
                }
            }
            ::unlink(orphan.c_str());
        }
    }
    PrivateFile::removeOrphanedTemporaries(SafeFile::native(installFolder(homeDirectory)), {".tmp"}, isInstallFile);
}

// Runs the body under the lock, again from the start (so from the new
// settings) when they change under it, at most maximumRestarts times, and
// not again once another program kept saving through a whole write.
std::optional<QString> edit(const QString &homeDirectory, const Share &share, const std::function<void()> &body)
{
    try {
        // No home, no settings: nothing is read or written below "/" instead.
        if (homeDirectory.isEmpty())
            throw NoHome();
        withLock(homeDirectory, [&] {
            tidyOrphanedTemporaries(homeDirectory);
            // A save that could not be put back waits under its temporary
            // name: it becomes a backup before the lock goes.
            const auto tidy = qScopeGuard([&] { tidyOrphanedTemporaries(homeDirectory); });
            for (int restarts = 0;; ++restarts) {
                try {
                    body();
                    return;
                } catch (const Changed &) {
                    if (restarts == maximumRestarts)
                        throw;
                }
            }
        });
    } catch (const NoHome &) {
        return noHomeMessage();
    } catch (const Changed &) {
        return busyMessage();
    } catch (const EditedFile::KeptChanging &) {
        // Their newest save is at the name: starting over would only race it again.
        return busyMessage();
    } catch (...) {
        return share.messageOf(std::current_exception());
    }
    return std::nullopt;
}

void installLocked(const QString &homeDirectory, const Share &share, const Plan &plan)
{
    // Everything is read and checked before the first write.
    const Contents settings = read(path(homeDirectory));
    const std::optional<Record> record = readRecord(homeDirectory, share);
    const Claim claim = plan(settings.object, record ? std::optional(record->owned) : std::nullopt);
    const QJsonValue whileWriting = claim.ownedWhileWriting.value_or(claim.owned);
    const bool settingsChanged = claim.settings != settings.object;
    if (record && record->owned == claim.owned && whileWriting == claim.owned && !settingsChanged)
        return;

    Record next {whileWriting, record ? record->backup : QString()};
    if (!record || ownsNothing(record->owned)) {
        // The settings as they are before this install starts to own part of them.
        next.backup = newBackupName(share.backupPrefix);
        writeBackup(homeDirectory, next.backup, settings.bytes);
    }
    writeRecord(homeDirectory, share, next);
    if (settingsChanged)
        write(path(homeDirectory), claim.settings, settings);
    if (whileWriting != claim.owned) {
        next.owned = claim.owned;
        writeRecord(homeDirectory, share, next);
    }
}

void uninstallLocked(const QString &homeDirectory, const Share &share, const Removal &removal)
{
    const std::optional<Record> record = readRecord(homeDirectory, share);
    if (!record || ownsNothing(record->owned))
        return;
    const Contents settings = read(path(homeDirectory));
    const QJsonObject updated = removal(settings.object, record->owned);
    if (updated != settings.object)
        write(path(homeDirectory), updated, settings);
    const QJsonValue nothing = record->owned.isArray() ? QJsonValue(QJsonArray()) : QJsonValue(QJsonObject());
    writeRecord(homeDirectory, share, {nothing, record->backup});
}

} // namespace

std::optional<QString> install(const QString &homeDirectory, const Share &share, const Plan &plan)
{
    return edit(homeDirectory, share, [&] { installLocked(homeDirectory, share, plan); });
}

std::optional<QString> uninstall(const QString &homeDirectory, const Share &share, const Removal &removal)
{
    if (homeDirectory.isEmpty())
        return noHomeMessage();
    try {
        // Never installed from this home: nothing to take, not even the lock.
        if (!PrivateFile::isPresent(SafeFile::native(recordPath(homeDirectory, share))))
            return std::nullopt;
    } catch (...) {
        // What cannot be looked at is not reported as removed.
        return share.messageOf(std::current_exception());
    }
    return edit(homeDirectory, share, [&] { uninstallLocked(homeDirectory, share, removal); });
}

QString newBackupName(const QString &backupPrefix)
{
    return backupPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".json");
}

} // namespace ClaudeSettingsFile
