/*
 * Turns left-button presses on this view into drags of the FloatingQuotaPanel that holds it, or
 * into double clicks. A press starts WindowPointerTracking with the pointer, the panel's origin
 * and the time in seconds. Moves feed moveTo(), whose origin the panel follows, and a release asks
 * the tracking for an outcome. finish() always ends the tracking, clears the panel's
 * collapsed-interaction flag and calls the virtual callback for that outcome. A move with the
 * button up, a hide, or the window system taking the drag cancels the tracking.
 */
#include "look/widgets/WindowPointerInteractionView.h"

#include "look/widgets/FloatingQuotaPanel.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>

namespace {

double doubleClickInterval()
{
    // Milliseconds to seconds, the unit of the press timestamps given to the tracking.
    return QGuiApplication::styleHints()->mouseDoubleClickInterval() / 1000.0;
}

} // namespace

WindowPointerInteractionView::WindowPointerInteractionView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // Moves without a button held tell of a release this view never heard.
    setMouseTracking(true);
}

FloatingQuotaPanel *WindowPointerInteractionView::panel() const
{
    // Null when the top-level window is not a FloatingQuotaPanel.
    return qobject_cast<FloatingQuotaPanel *>(window());
}

void WindowPointerInteractionView::mousePressEvent(QMouseEvent *event)
{
    FloatingQuotaPanel *owner = panel();
    // Ignored presses go on to the parent widget.
    if (!owner || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    // A second press while tracking is taken but does not restart the tracking.
    if (m_tracking.isTracking())
        return;
    m_tracking.press(event->globalPosition(), QPointF(owner->pos()), event->timestamp() / 1000.0);
    // finish() clears this flag again.
    owner->setTrackingCollapsedInteraction(true);
}

void WindowPointerInteractionView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_tracking.isTracking()) {
        event->ignore();
        return;
    }
    event->accept();
    FloatingQuotaPanel *owner = panel();
    if (!owner || !(event->buttons() & Qt::LeftButton)) {
        // The button came up where this view could not hear it.
        finish(owner ? m_tracking.cancel(owner->windowClicks()) : WindowPointerTracking::Outcome::none);
        return;
    }
    follow(event->globalPosition());
}

void WindowPointerInteractionView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_tracking.isTracking() || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    FloatingQuotaPanel *owner = panel();
    if (!owner) {
        finish(WindowPointerTracking::Outcome::none);
        return;
    }
    // A false result means the window system took the drag and finish() has already run.
    if (!follow(event->globalPosition()))
        return;
    finish(m_tracking.release(owner->isVisible(), owner->windowClicks(), doubleClickInterval()));
}

void WindowPointerInteractionView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (m_tracking.isTracking()) {
        FloatingQuotaPanel *owner = panel();
        WindowClickSequence discarded;
        // With no panel the cancelled clicks go into a throwaway sequence.
        finish(m_tracking.cancel(owner ? owner->windowClicks() : discarded));
    }
}

bool WindowPointerInteractionView::follow(QPointF screenPoint)
{
    FloatingQuotaPanel *owner = panel();
    // An origin comes back only when the panel should move.
    const std::optional<QPointF> origin = m_tracking.moveTo(screenPoint);
    if (!owner || !origin)
        return true;
    // True means the window system took over the drag, so the tracking here is cancelled.
    if (owner->moveDuringDrag(*origin)) {
        finish(m_tracking.cancel(owner->windowClicks()));
        return false;
    }
    return true;
}

void WindowPointerInteractionView::finish(WindowPointerTracking::Outcome outcome)
{
    // An outcome passed in directly, such as none for a missing panel, can leave the tracking
    // running; it is ended here so the next press starts fresh.
    if (m_tracking.isTracking()) {
        WindowClickSequence discarded;
        m_tracking.cancel(discarded);
    }
    if (FloatingQuotaPanel *owner = panel())
        owner->setTrackingCollapsedInteraction(false);
    switch (outcome) {
    case WindowPointerTracking::Outcome::none:
        break;
    case WindowPointerTracking::Outcome::doubleClick:
        completedDoubleClick();
        break;
    case WindowPointerTracking::Outcome::drag:
        completedDrag();
        break;
    }
}
