/*
 * Checks StatusMenuModel::stateFor, which maps window and setting flags to menu titles, check
 * marks and enabled states. It also checks taskActivityToggleEnables, which decides what a click
 * on the task-activity item does. Each table row feeds one Inputs value, compares every field of
 * the result and names the row on failure.
 */
#include "app/StatusMenuModel.h"

#include <gtest/gtest.h>

using StatusMenuModel::CheckState;

TEST(StatusMenuModelTest, TitlesAndStatesFollowTheWindowsAndSettings)
{
    // Each row gives its five Inputs values by position, in the struct's declaration order. The
    // expected texts are the exact menu titles, compared after UTF-8 decoding.
    struct Case
    {
        const char *name;
        StatusMenuModel::Inputs inputs;
        const char *panel;
        const char *edge;
        const char *source;
        // Expected three-state mark. In these rows it is off when neither of the last two inputs
        // is set, mixed when exactly one is, and on when both are.
        CheckState activity;
    } cases[] = {
        {"first launch",
         {true, false, false, false, false},
         "隐藏小窗口",
         "收起到屏幕边缘",
         "Claude 读取方式：主动查询",
         CheckState::off},
        {"both hidden, collapsed",
         {false, true, false, false, false},
         "显示小窗口",
         "展开小窗口",
         "Claude 读取方式：主动查询",
         CheckState::off},
        {"status line, activity only",
         {true, false, true, true, false},
         "隐藏小窗口",
         "收起到屏幕边缘",
         "Claude 读取方式：状态栏推送",
         CheckState::mixed},
        {"telemetry only",
         {true, false, false, false, true},
         "隐藏小窗口",
         "收起到屏幕边缘",
         "Claude 读取方式：主动查询",
         CheckState::mixed},
        {"both on",
         {true, false, false, true, true},
         "隐藏小窗口",
         "收起到屏幕边缘",
         "Claude 读取方式：主动查询",
         CheckState::on},
    };
    for (const Case &c : cases) {
        const StatusMenuModel::State state = StatusMenuModel::stateFor(c.inputs);
        EXPECT_EQ(state.togglePanelTitle, QString::fromUtf8(c.panel)) << c.name;
        EXPECT_EQ(state.toggleEdgeTitle, QString::fromUtf8(c.edge)) << c.name;
        EXPECT_EQ(state.claudeSourceTitle, QString::fromUtf8(c.source)) << c.name;
        // The two source items act as a pair of radio choices: exactly one is checked, picked by
        // claudeUsesStatusLine.
        EXPECT_EQ(state.liveSourceChecked, !c.inputs.claudeUsesStatusLine) << c.name;
        EXPECT_EQ(state.statusLineSourceChecked, c.inputs.claudeUsesStatusLine) << c.name;
        EXPECT_EQ(state.taskActivity, c.activity) << c.name;
    }
}

TEST(StatusMenuModelTest, HideItemIsDisabledOnlyWhileTheEdgeWidgetShowsWithoutATray)
{
    // Only the three window flags are set here, and the other Inputs members keep their defaults.
    // Of the four rows, only the visible, collapsed, tray-less one disables the hide item.
    struct Case
    {
        const char *name;
        bool panelVisible;
        bool isCollapsed;
        bool trayAvailable;
        const char *title;
        bool enabled;
    } cases[] = {
        {"edge widget, no tray", true, true, false, "隐藏小窗口", false},
        {"quota panel, no tray", true, false, false, "隐藏小窗口", true},
        {"both hidden, no tray", false, true, false, "显示小窗口", true},
        {"edge widget, tray", true, true, true, "隐藏小窗口", true},
    };
    for (const Case &c : cases) {
        StatusMenuModel::Inputs inputs;
        inputs.panelVisible = c.panelVisible;
        inputs.isCollapsed = c.isCollapsed;
        inputs.trayAvailable = c.trayAvailable;
        const StatusMenuModel::State state = StatusMenuModel::stateFor(inputs);
        EXPECT_EQ(state.togglePanelTitle, QString::fromUtf8(c.title)) << c.name;
        EXPECT_EQ(state.togglePanelEnabled, c.enabled) << c.name;
    }
}

TEST(StatusMenuModelTest, TaskActivityToggleTurnsOffOnlyWhenBothAreOn)
{
    // The four calls cover every pair of values, so the result is false exactly when both are on.
    // A click on an off or mixed item enables, and a click on an on item disables.
    EXPECT_TRUE(StatusMenuModel::taskActivityToggleEnables(false, false));
    EXPECT_TRUE(StatusMenuModel::taskActivityToggleEnables(true, false));
    EXPECT_TRUE(StatusMenuModel::taskActivityToggleEnables(false, true));
    EXPECT_FALSE(StatusMenuModel::taskActivityToggleEnables(true, true));
}
