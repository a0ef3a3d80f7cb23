#include "activity/ActivityCollectionSettings.h"

#include "platform/Settings.h"

ActivityCollectionSettings ActivityCollectionSettings::read()
{
    const std::unique_ptr<QSettings> settings = Settings::open();
    settings->sync();
    ActivityCollectionSettings result;
    result.claudeActivityDisabled = Settings::boolValue(*settings, QStringLiteral("claudeActivityDisabled"));
    result.claudeActivityEnabled = Settings::boolValue(*settings, QStringLiteral("claudeActivityEnabled"));
    result.claudeTelemetryEnabled = Settings::boolValue(*settings, QStringLiteral("claudeTelemetryEnabled"));
    return result;
}
