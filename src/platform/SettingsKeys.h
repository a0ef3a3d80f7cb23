#pragma once

#include <QtGlobal>

// One user default: its name, exactly as stored, and the value it reads as
// when absent or when it holds a value of another kind.
template<typename Value> struct SettingsKey
{
    const char *name;
    Value defaultValue;
};

// Every user default the program reads or writes. Read and write them through
// Settings::value and Settings::setValue with these, never with a literal.
namespace SettingsKeys {

// The quota panel's compact layout, flipped from the menu.
inline constexpr SettingsKey<bool> compact {"compact", false};
// Claude quota comes from the status-line bridge file instead of active queries.
inline constexpr SettingsKey<bool> claudeUsesStatusLine {"claudeUsesStatusLine", false};

// The edge widget: its side ("left" or "right"), its stored frame, whether it
// is docked at the screen edge, and whether it was shown in place of the panel at quit.
inline constexpr SettingsKey<const char *> edgeSide {"edgeSide", "right"};
inline constexpr SettingsKey<const char *> collapsedFrame {"collapsedFrame", ""};
inline constexpr SettingsKey<bool> collapsedDocked {"collapsedDocked", true};
inline constexpr SettingsKey<bool> edgeCollapsed {"edgeCollapsed", false};
// The quota panel's saved geometry, under its frame autosave name.
inline constexpr SettingsKey<const char *> floatingPanelFrame {"KavelinFloatingPanel", ""};

// Local activity: the hooks and the telemetry export as installed from here,
// and the user's switch that turns Claude task activity off.
inline constexpr SettingsKey<bool> claudeActivityEnabled {"claudeActivityEnabled", false};
inline constexpr SettingsKey<bool> claudeTelemetryEnabled {"claudeTelemetryEnabled", false};
inline constexpr SettingsKey<bool> claudeActivityDisabled {"claudeActivityDisabled", false};

// The usage history: recording on or off, the sampling interval in minutes,
// and whether the charts mark resets.
inline constexpr SettingsKey<bool> historyRecordingEnabled {"historyRecordingEnabled", true};
inline constexpr SettingsKey<qint64> historySamplingMinutes {"historySamplingMinutes", 15};
inline constexpr SettingsKey<bool> historyShowResetMarkers {"history.showResetMarkers", true};

} // namespace SettingsKeys
