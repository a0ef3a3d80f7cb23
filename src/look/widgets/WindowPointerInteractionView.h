#pragma once

#include "look/WindowPointerTracking.h"

#include <QWidget>

class FloatingQuotaPanel;

// A view by which a floating panel is dragged and which recognises double
// clicks itself. A press on it belongs to it alone; it acts only on a
// completed double click or a completed drag, never on a single click.
// Outside a FloatingQuotaPanel it does nothing.
class WindowPointerInteractionView : public QWidget
{
    Q_OBJECT

public:
    explicit WindowPointerInteractionView(QWidget *parent = nullptr);

    bool isTracking() const { return m_tracking.isTracking(); }

protected:
    // The two pointer callbacks, doing nothing here.
    virtual void completedDoubleClick() { }
    virtual void completedDrag() { }

    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    FloatingQuotaPanel *panel() const;
    // Follows the pointer; false when the window system took the drag over.
    bool follow(QPointF screenPoint);
    void finish(WindowPointerTracking::Outcome outcome);

    WindowPointerTracking m_tracking;
};

// The control bar's drag strip: dragging moves the panel, a double click
// emits doubleClicked().
class WindowDragHitView final : public WindowPointerInteractionView
{
    Q_OBJECT

public:
    using WindowPointerInteractionView::WindowPointerInteractionView;

signals:
    void doubleClicked();

protected:
    void completedDoubleClick() override { emit doubleClicked(); }
};

// The collapsed edge widget: a double click emits clicked(), the end of a
// drag dragEnded().
class CollapsedWindowInteractionView final : public WindowPointerInteractionView
{
    Q_OBJECT

public:
    using WindowPointerInteractionView::WindowPointerInteractionView;

signals:
    void clicked();
    void dragEnded();

protected:
    void completedDoubleClick() override { emit clicked(); }
    void completedDrag() override { emit dragEnded(); }
};
