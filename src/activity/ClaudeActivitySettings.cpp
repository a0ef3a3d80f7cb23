#include "activity/ClaudeActivitySettings.h"

#include "platform/Settings.h"

#include <QSettings>
#include <memory>

namespace ClaudeActivitySettings {

namespace {

std::unique_ptr<QSettings> current()
{
    std::unique_ptr<QSettings> settings = Settings::open();
    settings->sync();
    return settings;
}

void set(QSettings &settings, const char *key, bool value)
{
    settings.setValue(QLatin1String(key), value);
}

} // namespace

Installed installed()
{
    const auto settings = current();
    return {Settings::boolValue(*settings, QLatin1String(activityEnabledKey)),
            Settings::boolValue(*settings, QLatin1String(telemetryEnabledKey))};
}

void hooksInstalled()
{
    const auto settings = current();
    set(*settings, activityDisabledKey, false);
    set(*settings, activityEnabledKey, true);
}

void hooksRemoved()
{
    const auto settings = current();
    set(*settings, activityDisabledKey, !Settings::boolValue(*settings, QLatin1String(telemetryEnabledKey)));
    set(*settings, activityEnabledKey, false);
}

void telemetryInstalled()
{
    const auto settings = current();
    set(*settings, activityDisabledKey, false);
    set(*settings, telemetryEnabledKey, true);
}

void telemetryRemoved()
{
    set(*current(), telemetryEnabledKey, false);
}

void toggled(bool enable, bool hooksSucceeded, bool telemetrySucceeded)
{
    const auto settings = current();
    if (hooksSucceeded)
        set(*settings, activityEnabledKey, enable);
    if (telemetrySucceeded)
        set(*settings, telemetryEnabledKey, enable);
    if (enable && (hooksSucceeded || telemetrySucceeded))
        set(*settings, activityDisabledKey, false);
}

} // namespace ClaudeActivitySettings
