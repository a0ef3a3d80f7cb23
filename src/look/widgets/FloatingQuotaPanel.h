#pragma once

#include "look/WindowClickSequence.h"

#include <QPointer>
#include <QWidget>

class WindowResizeBorder;

// The program's borderless floating window: a frameless tool window above
// the others, with a translucent background that its glass view paints, that
// takes no keyboard focus unless allowed and never becomes the main window.
// Its pointer-interaction views share its click history and tell it while
// they track a press. Size, place and content are up to its creator.
class FloatingQuotaPanel final : public QWidget
{
    Q_OBJECT

public:
    explicit FloatingQuotaPanel(QWidget *parent = nullptr);

    // True while one of its pointer-interaction views tracks a press; the
    // edge widget holds back size changes meanwhile.
    bool isTrackingCollapsedInteraction() const { return m_trackingCollapsedInteraction; }
    void setTrackingCollapsedInteraction(bool tracking);

    // Whether the window may take the keyboard focus (while the history view shows).
    bool allowsKeyboardFocus() const { return m_allowsKeyboardFocus; }
    void setAllowsKeyboardFocus(bool allows);

    // Whether a press on the bare glass background moves the window.
    bool isMovableByWindowBackground() const { return m_movableByBackground; }
    void setMovableByWindowBackground(bool movable) { m_movableByBackground = movable; }

    WindowClickSequence &windowClicks() { return m_windowClicks; }

    // Whether the user may resize the window by its outer pixels; the window
    // system carries the resize. Turned on, the grip lies above the content
    // the window holds at that moment.
    bool isResizableByEdges() const { return !m_resizeBorder.isNull(); }
    void setResizableByEdges(bool resizable);

    // Shows the window above the others without activating it.
    void orderFrontRegardless();

    // Places the window during a drag. True when the window system carries
    // the rest of the drag itself (it refuses moves by clients, as on
    // Wayland): the press then ends as a drag.
    bool moveDuringDrag(QPointF origin);

signals:
    void trackingCollapsedInteractionChanged(bool tracking);

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool m_trackingCollapsedInteraction = false;
    bool m_allowsKeyboardFocus = false;
    bool m_movableByBackground = false;
    WindowClickSequence m_windowClicks;
    QPointer<WindowResizeBorder> m_resizeBorder;
};
