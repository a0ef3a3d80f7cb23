#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>

QString Paths::homeDirectory()
{
    // QDir::homePath() answers "/" here, which would put the user's files at the top of the disk.
    if (qEnvironmentVariableIsEmpty("HOME"))
        return {};
    return QDir::homePath();
}

QString Paths::defaultDataDirectory(const QString &homeDirectory)
{
    // A relative XDG_DATA_HOME is invalid and ignored, as the desktop's own programs do.
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (QDir::isAbsolutePath(data))
        return QDir(data).filePath(QStringLiteral("Kavelin"));
    // A relative path would land in whatever folder the program was started from.
    if (homeDirectory.isEmpty())
        return {};
    return QDir(homeDirectory).filePath(QStringLiteral(".local/share/Kavelin"));
}

QString Paths::dataDirectory(const QString &homeDirectory)
{
    // Empty counts as unset: it would put the data in the working directory.
    if (!qEnvironmentVariableIsEmpty("KAVELIN_DATA_DIR"))
        return qEnvironmentVariable("KAVELIN_DATA_DIR");
    return defaultDataDirectory(homeDirectory);
}

QString Paths::executablePath()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString Paths::resourceDirectory()
{
    const QString exe = executablePath();
    if (!exe.isEmpty()) {
        const QString installed = QFileInfo(exe).dir().filePath(QStringLiteral("../share/kavelin"));
        if (QFileInfo(installed).isDir())
            return QDir::cleanPath(installed);
    }
    return QStringLiteral(KAVELIN_SOURCE_RESOURCES);
}

QString Paths::resourcePath(const QString &name, const QString &type)
{
    const QString path = QDir(resourceDirectory()).filePath(name + u'.' + type);
    return QFileInfo::exists(path) ? path : QString();
}
