#include "platform/Settings.h"

#include "platform/Paths.h"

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
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        const QString home = Paths::homeDirectory();
        // Without a home there is no settings file: everything reads as its default and nothing is written.
        if (home.isEmpty())
            return {};
        base = home + QStringLiteral("/.config");
    }
    return base + QStringLiteral("/Kavelin/Kavelin.conf");
}

std::unique_ptr<QSettings> Settings::open()
{
    return std::make_unique<QSettings>(usablePath(filePath()), QSettings::NativeFormat);
}

bool Settings::value(QSettings &settings, const SettingsKey<bool> &key)
{
    const QVariant stored = settings.value(QLatin1String(key.name));
    if (stored.typeId() == QMetaType::Bool)
        return stored.toBool();
    const QString text = stored.toString();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return key.defaultValue;
}

qint64 Settings::value(QSettings &settings, const SettingsKey<qint64> &key)
{
    const QVariant stored = settings.value(QLatin1String(key.name));
    bool ok = false;
    const qint64 number = stored.isValid() ? stored.toString().toLongLong(&ok) : 0;
    return ok ? number : key.defaultValue;
}

QString Settings::value(QSettings &settings, const SettingsKey<const char *> &key)
{
    const QVariant stored = settings.value(QLatin1String(key.name));
    return stored.isValid() ? stored.toString() : QString::fromUtf8(key.defaultValue);
}

void Settings::setValue(QSettings &settings, const SettingsKey<bool> &key, bool value)
{
    settings.setValue(QLatin1String(key.name), value);
}

void Settings::setValue(QSettings &settings, const SettingsKey<qint64> &key, qint64 value)
{
    settings.setValue(QLatin1String(key.name), value);
}

void Settings::setValue(QSettings &settings, const SettingsKey<const char *> &key, const QString &value)
{
    settings.setValue(QLatin1String(key.name), value);
}
