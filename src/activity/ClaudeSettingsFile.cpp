/*
 * Reads, checks and rewrites Claude Code's settings file so that the user's content survives
 * unchanged apart from our edit. read() takes a snapshot through EditedFile and parses it. parse
 * refuses anything that is not a JSON object, and any integer numbersSurviveRewrite finds beyond
 * 64 bits. write() re-encodes the object and replaces the file only while it still matches that
 * snapshot. Otherwise it throws Changed, so the caller's edit starts over from fresh content.
 */
#include "activity/ClaudeSettingsFile.h"

#include "platform/SafeFile.h"
#include "platform/hook/PrivateFile.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <charconv>
#include <cstdint>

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
    // No stamp means no file: it reads as "{}" with an empty object, and write later expects the
    // file still to be absent.
    if (!snapshot.stamp)
        return {QByteArrayLiteral("{}"), {}, std::nullopt};
    QByteArray content(snapshot.bytes.data(), static_cast<qsizetype>(snapshot.bytes.size()));
    QJsonObject object;
    try {
        object = parse(content);
    } catch (const Invalid &) {
        // An editor that saves in place empties the file before writing it:
        // what we read may be half a save, which a moment later is valid.
        if (!EditedFile::staysAsRead(SafeFile::native(settingsPath), snapshot, maximumBytes, invalidReadSettling))
            throw Changed("settings changed while they looked invalid");
        throw;
    }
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
        // Outside strings, a number can only start with '-' or a digit. Letters of true, false and
        // null, and punctuation, are skipped one by one.
        if (c != '-' && (c < '0' || c > '9')) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        bool integer = true;
        while (i < json.size()) {
            const char d = json[i];
            // Example: 9223372036854775807 fits. 9223372036854775808 makes from_chars report out
            // of range, so the scan returns false. 1.5e3 is skipped as a double.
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
    const EditedFile::Snapshot expected {
        read.stamp ? std::string(read.bytes.constData(), static_cast<size_t>(read.bytes.size())) : std::string(),
        read.stamp};
    if (!EditedFile::replaceIfUnchanged(SafeFile::native(settingsPath), expected,
                                        std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())),
                                        maximumBytes))
        throw Changed("settings changed since they were read");
}

std::mutex &ClaudeSettingsFile::inProcessLock()
{
    // A function-local static: one mutex for the whole process, created on first use.
    static std::mutex lock;
    return lock;
}

QString ClaudeSettingsFile::noHomeMessage()
{
    return QStringLiteral("HOME 环境变量为空或未设置，找不到 Claude 设置，未修改配置。");
}

QString ClaudeSettingsFile::busyMessage()
{
    return QStringLiteral("Claude 设置正在被其他程序修改，请稍后再试。");
}
