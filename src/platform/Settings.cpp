#include "platform/Settings.h"

#include <QDir>

QString Settings::filePath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/Kavelin/Kavelin.conf");
}

std::unique_ptr<QSettings> Settings::open()
{
    return std::make_unique<QSettings>(filePath(), QSettings::NativeFormat);
}

bool Settings::boolValue(QSettings &settings, const QString &key, bool defaultValue)
{
    const QVariant value = settings.value(key);
    return value.isValid() ? value.toBool() : defaultValue;
}
