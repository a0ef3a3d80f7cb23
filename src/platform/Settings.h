#pragma once

#include "platform/SettingsKeys.h"

#include <QSettings>
#include <QString>
#include <memory>

// The user defaults: QSettings("Kavelin", "Kavelin") in the native format, at a
// path worked out afresh from XDG_CONFIG_HOME (or ~/.config) on every call, so
// that tests can point each case at a temporary folder. Keys another process
// writes are re-read with sync() before use.
namespace Settings {
QString filePath();
std::unique_ptr<QSettings> open();
// A key of the table: the stored value when it is of the key's kind (the
// native format keeps a Boolean as the text "true" or "false"), else the default.
bool value(QSettings &settings, const SettingsKey<bool> &key);
qint64 value(QSettings &settings, const SettingsKey<qint64> &key);
QString value(QSettings &settings, const SettingsKey<const char *> &key);
void setValue(QSettings &settings, const SettingsKey<bool> &key, bool value);
void setValue(QSettings &settings, const SettingsKey<qint64> &key, qint64 value);
void setValue(QSettings &settings, const SettingsKey<const char *> &key, const QString &value);

// The same on the settings file as it is now, re-read first: another process may have written it.
template<typename Value> auto read(const SettingsKey<Value> &key)
{
    const std::unique_ptr<QSettings> settings = open();
    settings->sync();
    return value(*settings, key);
}
template<typename Value, typename Stored> void write(const SettingsKey<Value> &key, const Stored &stored)
{
    setValue(*open(), key, stored);
}
} // namespace Settings
