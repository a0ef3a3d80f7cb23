#include "activity/ClaudeSettingsFile.h"

#include "platform/SafeFile.h"
#include "platform/hook/PrivateFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QUuid>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <unistd.h>

namespace {

std::function<void()> &beforeReplace()
{
    static std::function<void()> hook;
    return hook;
}

// The prefix, an upper-case UUID and ".json", as newBackupName() makes them.
bool isBackupName(const QString &name, const QString &backupPrefix)
{
    constexpr qsizetype uuidLength = 36;
    if (name.size() != backupPrefix.size() + uuidLength + 5 || !name.startsWith(backupPrefix)
        || !name.endsWith(QLatin1String(".json")))
        return false;
    const QString uuid = name.mid(backupPrefix.size(), uuidLength);
    return uuid == uuid.toUpper() && !QUuid::fromString(uuid).isNull();
}

} // namespace

QString ClaudeSettingsFile::path(const QString &homeDirectory)
{
    return homeDirectory + QStringLiteral("/.claude/settings.json");
}

QString ClaudeSettingsFile::installFolder(const QString &homeDirectory)
{
    return homeDirectory + QStringLiteral("/.claude/kavelin");
}

ClaudeSettingsFile::Contents ClaudeSettingsFile::read(const QString &settingsPath)
{
    EditedFile::Snapshot snapshot;
    try {
        // A link is refused like any other file that is not regular: we
        // would otherwise replace the link with a file of our own.
        snapshot = EditedFile::read(SafeFile::native(settingsPath), maximumBytes);
    } catch (const std::system_error &error) {
        throw Invalid(error.what());
    }
    if (!snapshot.stamp)
        return {QByteArrayLiteral("{}"), {}, std::nullopt};
    QByteArray content(snapshot.bytes.data(), static_cast<qsizetype>(snapshot.bytes.size()));
    QJsonObject object = parse(content);
    return {std::move(content), std::move(object), snapshot.stamp};
}

QJsonObject ClaudeSettingsFile::parse(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw Invalid("not JSON: " + error.errorString().toStdString());
    if (!document.isObject())
        throw Invalid("not a JSON object");
    if (!numbersSurviveRewrite(bytes))
        throw Invalid("holds an integer beyond 64 bits");
    return document.object();
}

bool ClaudeSettingsFile::numbersSurviveRewrite(QByteArrayView json)
{
    bool inString = false;
    qsizetype i = 0;
    while (i < json.size()) {
        const char c = json[i];
        if (inString) {
            if (c == '\\')
                ++i; // the escaped character cannot end the string
            else if (c == '"')
                inString = false;
            ++i;
            continue;
        }
        if (c == '"') {
            inString = true;
            ++i;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9')) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        bool integer = true;
        while (i < json.size()) {
            const char d = json[i];
            if (d == '.' || d == 'e' || d == 'E' || d == '+')
                integer = false;
            else if (d != '-' && (d < '0' || d > '9'))
                break;
            ++i;
        }
        // Fractions and exponents are doubles either way; an integer keeps
        // its digits only while it fits in 64 bits.
        if (integer) {
            std::int64_t value = 0;
            const char *first = json.data() + start;
            const char *last = json.data() + i;
            const auto [end, failure] = std::from_chars(first, last, value);
            if (failure != std::errc() || end != last)
                return false;
        }
    }
    return true;
}

QByteArray ClaudeSettingsFile::encoded(const QJsonObject &settings)
{
    return QJsonDocument(settings).toJson(QJsonDocument::Indented);
}

void ClaudeSettingsFile::write(const QString &settingsPath, const QJsonObject &settings, const Contents &read)
{
    const QByteArray bytes = encoded(settings);
    if (beforeReplace())
        beforeReplace()();
    const EditedFile::Snapshot expected {
        read.stamp ? std::string(read.bytes.constData(), static_cast<size_t>(read.bytes.size())) : std::string(),
        read.stamp};
    if (!EditedFile::replaceIfUnchanged(SafeFile::native(settingsPath), expected,
                                        std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())),
                                        maximumBytes))
        throw Changed("settings changed since they were read");
}

void ClaudeSettingsFile::setBeforeReplace(std::function<void()> hook)
{
    beforeReplace() = std::move(hook);
}

std::mutex &ClaudeSettingsFile::inProcessLock()
{
    static std::mutex lock;
    return lock;
}

void ClaudeSettingsFile::removeOrphanedTemporaries(const QString &homeDirectory)
{
    PrivateFile::removeOrphanedTemporaries(SafeFile::native(homeDirectory + QStringLiteral("/.claude")), {".tmp"},
                                           [](std::string_view name) { return name == "settings.json"; });
    PrivateFile::removeOrphanedTemporaries(
        SafeFile::native(installFolder(homeDirectory)), {".tmp"},
        [](std::string_view name) { return name.starts_with("activity-") || name.starts_with("telemetry-"); });
}

std::optional<QString> ClaudeSettingsFile::edit(const QString &homeDirectory, const std::function<void()> &body,
                                                const std::function<QString(const std::exception_ptr &)> &messageOf)
{
    try {
        // No home, no settings: nothing is read or written below "/" instead.
        if (homeDirectory.isEmpty())
            throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), "no home");
        withLock(homeDirectory, [&] {
            removeOrphanedTemporaries(homeDirectory);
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
    } catch (...) {
        return messageOf(std::current_exception());
    }
    return std::nullopt;
}

bool ClaudeSettingsFile::exists(const QString &path)
{
    return PrivateFile::exists(SafeFile::native(path));
}

std::optional<QJsonObject> ClaudeSettingsFile::readRecord(const QString &path, qsizetype limit,
                                                          const QString &backupPrefix)
{
    std::string bytes;
    try {
        bytes = PrivateFile::readAll(SafeFile::native(path), static_cast<size_t>(limit), PrivateFile::LastLink::refuse);
    } catch (const std::system_error &error) {
        if (error.code() == std::errc::no_such_file_or_directory)
            return std::nullopt;
        throw InvalidRecord(error.what());
    }
    const QJsonDocument document
        = QJsonDocument::fromJson(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    const QJsonObject record = document.object();
    const QJsonValue version = record.value(QLatin1String("schemaVersion"));
    const QString backup = record.value(QLatin1String("backup")).toString();
    if (!document.isObject() || !version.isDouble() || version.toDouble() != 1.0
        || !record.value(QLatin1String("backup")).isString())
        throw InvalidRecord("not a record of schema 1");
    // A bare file name, so that the backup cannot be written anywhere else.
    if (!backup.startsWith(backupPrefix) || !backup.endsWith(QLatin1String(".json")) || backup.contains(u'/'))
        throw InvalidRecord("backup name");
    return record;
}

void ClaudeSettingsFile::writeRecord(const QString &path, const QJsonObject &record)
{
    const QByteArray bytes = QJsonDocument(record).toJson(QJsonDocument::Compact);
    PrivateFile::replaceAtomically(SafeFile::native(path), std::string_view(bytes.constData(), bytes.size()));
}

QString ClaudeSettingsFile::newBackupName(const QString &backupPrefix)
{
    return backupPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".json");
}

void ClaudeSettingsFile::removeUnnamedBackups(const QString &homeDirectory, const QString &backupPrefix,
                                              const QString &kept)
{
    const QString folder = installFolder(homeDirectory);
    std::vector<std::string> names;
    try {
        names = PrivateFile::listDirectory(SafeFile::native(folder));
    } catch (const std::system_error &) {
        return;
    }
    for (const std::string &native : names) {
        const QString name = QFile::decodeName(QByteArray::fromStdString(native));
        if (name == kept || !isBackupName(name, backupPrefix))
            continue;
        const std::string path = SafeFile::native(folder + u'/' + name);
        if (PrivateFile::regularFileStatus(path))
            ::unlink(path.c_str());
    }
}

void ClaudeSettingsFile::writeBackup(const QString &homeDirectory, const QString &name, const QByteArray &bytes)
{
    PrivateFile::replaceAtomically(SafeFile::native(installFolder(homeDirectory) + u'/' + name),
                                   std::string_view(bytes.constData(), bytes.size()));
}
