#pragma once

#include <QString>

// The titles and states of the tray menu, from what is shown and what the
// user defaults say; the menu widget only copies them in when it opens.
namespace StatusMenuModel {

// Items that change carry these tags, so that an update finds them in either menu.
enum Tag {
    togglePanelTag = 1,
    toggleEdgeTag = 2,
    claudeSourceTag = 3,
    loginTag = 4,
    taskActivityTag = 5,
    liveSourceTag = 31,
    statusLineSourceTag = 32,
};

enum class CheckState {
    off,
    on,
    mixed,
};

struct Inputs
{
    // The quota panel or the edge widget is on the screen.
    bool panelVisible = false;
    bool isCollapsed = false;
    bool claudeUsesStatusLine = false;
    bool claudeActivityEnabled = false;
    bool claudeTelemetryEnabled = false;
    // Without a tray, hiding collapses to the edge widget; once that shows,
    // the item has nothing left to do.
    bool trayAvailable = true;
};

struct State
{
    QString togglePanelTitle;
    bool togglePanelEnabled = true;
    QString toggleEdgeTitle;
    QString claudeSourceTitle;
    bool liveSourceChecked = false;
    bool statusLineSourceChecked = false;
    CheckState taskActivity = CheckState::off;
    bool operator==(const State &) const = default;
};

State stateFor(const Inputs &inputs);

// The task-activity toggle turns both parts off only when both are on; any
// other mix turns both on.
bool taskActivityToggleEnables(bool claudeActivityEnabled, bool claudeTelemetryEnabled);

} // namespace StatusMenuModel
