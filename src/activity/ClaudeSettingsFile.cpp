#include "activity/ClaudeSettingsFile.h"

#include "platform/PrivateFile.h"
#include "platform/SafeFile.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <cerrno>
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
    std::string bytes;
    try {
        // A link is refused like any other file that is not regular: we
        // would otherwise replace the link with a file of our own.
        bytes = PrivateFile::readAll(SafeFile::native(settingsPath), maximumBytes, PrivateFile::LastLink::refuse);
    } catch (const std::system_error &error) {
        if (error.code() == std::errc::no_such_file_or_directory)
            return {QByteArrayLiteral("{}"), {}};
        throw Invalid(error.what());
    }
    QByteArray content(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QJsonObject object = parse(content);
    return {std::move(content), std::move(object)};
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

void ClaudeSettingsFile::write(const QString &settingsPath, const QJsonObject &settings)
{
    const QByteArray bytes = encoded(settings);
    PrivateFile::replaceAtomically(SafeFile::native(settingsPath), std::string_view(bytes.constData(), bytes.size()));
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
