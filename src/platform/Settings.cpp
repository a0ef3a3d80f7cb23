#include "platform/Settings.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace {

// QSettings opens its file with a blocking read, so a FIFO or a device in its
// place would hang the caller for good. Such a file is refused like an
// unreadable one: everything reads as its default and nothing is written.
QString usablePath(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))
        return path;
    // Below something that is not a folder: cannot be read, created or written.
    return path + QStringLiteral("/refused");
}

} // namespace

QString Settings::filePath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/Kavelin/Kavelin.conf");
}

std::unique_ptr<QSettings> Settings::open()
{
    return std::make_unique<QSettings>(usablePath(filePath()), QSettings::NativeFormat);
}

bool Settings::boolValue(QSettings &settings, const QString &key, bool defaultValue)
{
    const QVariant value = settings.value(key);
    return value.isValid() ? value.toBool() : defaultValue;
}
