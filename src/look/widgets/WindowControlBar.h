#pragma once

#include "look/widgets/SymbolButton.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

class QHBoxLayout;
class WindowDragHitView;

// The row of window controls at the top of the quota panel and the history
// view: hide, resize and refresh buttons, a strip by which the panel is
// dragged and which reacts to double clicks, and a slot for the caller's own
// view at the end. It keeps no state of its own beyond the refresh icon,
// which turns half a turn while a refresh runs and back when it ends.
class WindowControlBar final : public QWidget
{
    Q_OBJECT

public:
    explicit WindowControlBar(QWidget *parent = nullptr);

    static constexpr double refreshTurnSeconds = 0.3;

    bool isRefreshing() const { return m_refreshing; }
    void setRefreshing(bool refreshing);
    // Where the refresh icon comes to rest: π while refreshing, else 0.
    double refreshIconTargetAngle() const;

    // The caller's view at the end of the row; the bar takes ownership and
    // deletes a previous one.
    void setAccessory(QWidget *accessory);
    QWidget *accessory() const { return m_accessory; }

    // Without a tray there is no icon to come back by, and the hide button
    // collapses the panel to the screen edge instead: its help text says so.
    void setHideCollapses(bool collapses);
    bool hideCollapses() const { return m_hideCollapses; }

    SymbolButton *hideButton() const { return m_hide; }
    SymbolButton *resizeButton() const { return m_resize; }
    SymbolButton *refreshButton() const { return m_refresh; }
    WindowDragHitView *dragStrip() const { return m_dragStrip; }

signals:
    void hideRequested();
    void resizeRequested();
    void refreshRequested();
    // A double click on the drag strip.
    void doubleClicked();

private:
    QHBoxLayout *m_layout;
    SymbolButton *m_hide;
    SymbolButton *m_resize;
    SymbolButton *m_refresh;
    WindowDragHitView *m_dragStrip;
    QPointer<QWidget> m_accessory;
    QVariantAnimation m_refreshTurn;
    bool m_refreshing = false;
    bool m_hideCollapses = false;
};
