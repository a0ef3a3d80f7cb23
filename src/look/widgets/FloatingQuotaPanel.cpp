#include "look/widgets/FloatingQuotaPanel.h"

#include "look/widgets/WindowResizeBorder.h"
#include "look/widgets/X11WindowState.h"

#include <QGuiApplication>
#include <QShowEvent>
#include <QWindow>

namespace {

bool windowSystemRefusesClientMoves()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

} // namespace

FloatingQuotaPanel::FloatingQuotaPanel(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Qt shows help texts only in the active window, and this one is never
    // active unless the history view asks for the keyboard.
    setAttribute(Qt::WA_AlwaysShowToolTips);
}

void FloatingQuotaPanel::showEvent(QShowEvent *event)
{
    // Sent before the window is mapped, while its state hints still count.
    if (!event->spontaneous())
        X11WindowState::markAuxiliary(*this);
    QWidget::showEvent(event);
}

void FloatingQuotaPanel::orderFrontRegardless()
{
    show();
    raise();
}

void FloatingQuotaPanel::setTrackingCollapsedInteraction(bool tracking)
{
    if (tracking == m_trackingCollapsedInteraction)
        return;
    m_trackingCollapsedInteraction = tracking;
    emit trackingCollapsedInteractionChanged(tracking);
}

void FloatingQuotaPanel::setAllowsKeyboardFocus(bool allows)
{
    if (allows == m_allowsKeyboardFocus)
        return;
    m_allowsKeyboardFocus = allows;
    setAttribute(Qt::WA_ShowWithoutActivating, !allows);
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowDoesNotAcceptFocus, !allows);
    // setWindowFlags() would hide a shown window; tell the window system directly instead.
    overrideWindowFlags(flags);
    if (QWindow *handle = windowHandle())
        handle->setFlags(flags);
}

bool FloatingQuotaPanel::moveDuringDrag(QPointF origin)
{
    if (windowSystemRefusesClientMoves()) {
        QWindow *handle = windowHandle();
        if (handle && handle->startSystemMove())
            return true;
    }
    move(origin.toPoint());
    return false;
}

void FloatingQuotaPanel::setResizableByEdges(bool resizable)
{
    if (resizable == isResizableByEdges())
        return;
    if (resizable)
        m_resizeBorder = new WindowResizeBorder(this);
    else
        delete m_resizeBorder.data();
}
