/*
 * Reads the three Claude collection switches from the settings store, syncing it first so values
 * that another process wrote since the last read are seen rather than a cached copy.
 */
#include "activity/ActivityCollectionSettings.h"

#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

ActivityCollectionSettings ActivityCollectionSettings::read()
{
    const std::unique_ptr<QSettings> settings = Settings::open();
    settings->sync();
    ActivityCollectionSettings result;
    result.claudeActivityDisabled = Settings::value(*settings, SettingsKeys::claudeActivityDisabled);
    result.claudeActivityEnabled = Settings::value(*settings, SettingsKeys::claudeActivityEnabled);
    result.claudeTelemetryEnabled = Settings::value(*settings, SettingsKeys::claudeTelemetryEnabled);
    return result;
}
