#pragma once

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
// A flag without a stated default reads false when absent.
bool boolValue(QSettings &settings, const QString &key, bool defaultValue = false);
} // namespace Settings
