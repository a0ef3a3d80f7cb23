/*
 * Each function opens the application's settings store and syncs it, so values another process
 * wrote are seen. It then reads or sets the hooks, telemetry and disabled flags; the store is
 * released when the function returns.
 */
#include "activity/ClaudeActivitySettings.h"

#include "platform/Settings.h"

#include <QSettings>
#include <memory>

namespace ClaudeActivitySettings {

namespace {

std::unique_ptr<QSettings> current()
{
    std::unique_ptr<QSettings> settings = Settings::open();
    // sync() before any read or write picks up what another process stored since.
    settings->sync();
    return settings;
}

} // namespace

Installed installed()
{
    const auto settings = current();
    return {Settings::value(*settings, SettingsKeys::claudeActivityEnabled),
            Settings::value(*settings, SettingsKeys::claudeTelemetryEnabled)};
}

void hooksInstalled()
{
    const auto settings = current();
    Settings::setValue(*settings, SettingsKeys::claudeActivityDisabled, false);
    Settings::setValue(*settings, SettingsKeys::claudeActivityEnabled, true);
}

void hooksRemoved()
{
    const auto settings = current();
    // Example: telemetry still installed leaves disabled false; without telemetry, disabled
    // becomes true.
    Settings::setValue(*settings, SettingsKeys::claudeActivityDisabled,
                       !Settings::value(*settings, SettingsKeys::claudeTelemetryEnabled));
    Settings::setValue(*settings, SettingsKeys::claudeActivityEnabled, false);
}

void telemetryInstalled()
{
    const auto settings = current();
    Settings::setValue(*settings, SettingsKeys::claudeActivityDisabled, false);
    Settings::setValue(*settings, SettingsKeys::claudeTelemetryEnabled, true);
}

void telemetryRemoved()
{
    // The disabled flag is left exactly as it was.
    Settings::setValue(*current(), SettingsKeys::claudeTelemetryEnabled, false);
}

void toggled(bool enable, bool hooksSucceeded, bool telemetrySucceeded)
{
    const auto settings = current();
    if (hooksSucceeded)
        Settings::setValue(*settings, SettingsKeys::claudeActivityEnabled, enable);
    if (telemetrySucceeded)
        Settings::setValue(*settings, SettingsKeys::claudeTelemetryEnabled, enable);
    // An enable where both installers failed leaves disabled untouched, and a disable never sets
    // it.
    if (enable && (hooksSucceeded || telemetrySucceeded))
        Settings::setValue(*settings, SettingsKeys::claudeActivityDisabled, false);
}

} // namespace ClaudeActivitySettings
