/*
 * Maps the tray menu's inputs to titles, enabled flags and check marks, with no side effects. The
 * two Claude source marks are always opposites. The task-activity mark is three-state, mixing two
 * switches.
 */
#include "app/StatusMenuModel.h"

StatusMenuModel::State StatusMenuModel::stateFor(const Inputs &inputs)
{
    State state;
    state.togglePanelTitle = inputs.panelVisible ? QStringLiteral("隐藏小窗口") : QStringLiteral("显示小窗口");
    // False only without a tray while the collapsed edge widget is showing, for example tray
    // false, visible true, collapsed true.
    state.togglePanelEnabled = inputs.trayAvailable || !(inputs.panelVisible && inputs.isCollapsed);
    state.toggleEdgeTitle = inputs.isCollapsed ? QStringLiteral("展开小窗口") : QStringLiteral("收起到屏幕边缘");
    state.claudeSourceTitle = inputs.claudeUsesStatusLine ? QStringLiteral("Claude 读取方式：状态栏推送")
                                                          : QStringLiteral("Claude 读取方式：主动查询");
    state.liveSourceChecked = !inputs.claudeUsesStatusLine;
    state.statusLineSourceChecked = inputs.claudeUsesStatusLine;
    // Both switches on gives on, both off gives off, and exactly one gives mixed.
    if (inputs.claudeActivityEnabled && inputs.claudeTelemetryEnabled)
        state.taskActivity = CheckState::on;
    else if (!inputs.claudeActivityEnabled && !inputs.claudeTelemetryEnabled)
        state.taskActivity = CheckState::off;
    else
        state.taskActivity = CheckState::mixed;
    return state;
}

bool StatusMenuModel::taskActivityToggleEnables(bool claudeActivityEnabled, bool claudeTelemetryEnabled)
{
    // The mixed pair (true, false) gives true, so the toggle turns both on.
    return !(claudeActivityEnabled && claudeTelemetryEnabled);
}
