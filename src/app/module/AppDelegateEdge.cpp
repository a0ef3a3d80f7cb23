/*
 * Places the collapsed edge handle, saves that placement, and switches the panel between expanded
 * and edge-collapsed. positionHandle computes a frame, keeps it in m_collapsedFrame and persists
 * it through saveHandlePlacement. toggleEdge collapses the panel and expandFromEdge reverses it;
 * each writes the edgeCollapsed setting before showing one window in place of the other.
 */
#include "app/FloatingQuotaPanel.h"
#include "app/FloatingWindowGlassView.h"
#include "app/module/AppDelegate.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QSettings>
#include <QVBoxLayout>

// The edge widget's window in its simplest form: flush against its edge of
// the quota panel's screen, or at its saved frame, with a bare glass until
// the edge widget's own view and placement rules take over.

void AppDelegate::positionHandle()
{
    if (!m_handle)
        return;
    const QList<QRectF> screens = visibleFrames();
    QRectF frame;
    // A frame already known is reused, only pulled back onto the visible screens. Otherwise the
    // handle goes on the screen holding the expanded panel.
    if (m_collapsedFrame) {
        frame = PanelGeometry::fittedToScreens(*m_collapsedFrame, screens);
    } else if (const std::optional<qsizetype> index = PanelGeometry::screenIndexFor(m_expandedFrame, screens)) {
        const QRectF &visible = screens.at(*index);
        const QSizeF size = m_naturalHandleSize;
        // The right edge, vertically centred, is the default. On a 1920x1080 screen at the origin,
        // a 40x120 handle gets origin (1880, 480). Left moves x to the screen's left; top centres
        // it horizontally at the top.
        QPointF origin(visible.right() - size.width(), visible.center().y() - size.height() / 2);
        if (m_edge == ScreenEdge::left)
            origin.setX(visible.left());
        else if (m_edge == ScreenEdge::top)
            origin = {visible.center().x() - size.width() / 2, visible.top()};
        frame = PanelGeometry::constrained({origin, size}, visible);
    } else {
        // With no screen holding the expanded frame, the handle keeps its current position at its
        // natural size.
        frame = {m_handle->pos(), m_naturalHandleSize};
    }
    m_collapsedFrame = frame;
    m_handle->setGeometry(frame.toRect());
    // The glass view is built once; later calls only move and resize the window.
    if (!m_handle->layout()) {
        auto *layout = new QVBoxLayout(m_handle);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSizeConstraint(QLayout::SetNoConstraint);
        layout->addWidget(FloatingWindowGlassView::hosting(nullptr, QRectF(QPointF(), frame.size()), 9));
    }
    saveHandlePlacement();
}

void AppDelegate::saveHandlePlacement()
{
    if (!m_collapsedFrame)
        return;
    Settings::setValue(*m_settings, SettingsKeys::collapsedFrame, PanelGeometry::rectText(*m_collapsedFrame));
    Settings::setValue(*m_settings, SettingsKeys::collapsedDocked, m_handleIsDocked);
    Settings::setValue(*m_settings, SettingsKeys::edgeSide, screenEdgeText(m_edge));
}

void AppDelegate::toggleEdge()
{
    if (!m_panel || !m_handle)
        return;
    if (m_isCollapsed) {
        expandFromEdge();
        return;
    }
    // The detailed view is closed before the panel's geometry is taken as the expanded frame.
    if (m_isDetailed)
        setDetailed(false, false);
    setExpandedFrame(QRectF(m_panel->geometry()));
    m_isCollapsed = true;
    Settings::setValue(*m_settings, SettingsKeys::edgeCollapsed, true);
    Settings::setValue(*m_settings, SettingsKeys::edgeSide, screenEdgeText(m_edge));
    positionHandle();
    show(m_handle, m_panel, true);
}

void AppDelegate::expandFromEdge()
{
    if (!m_panel || !m_handle)
        return;
    // When already expanded, the call goes to revealExisting instead of reshowing the panel.
    if (!m_isCollapsed) {
        revealExisting();
        return;
    }
    m_isCollapsed = false;
    Settings::setValue(*m_settings, SettingsKeys::edgeCollapsed, false);
    // The panel returns to the frame captured when it collapsed.
    setExpandedFrame(m_expandedFrame);
    show(m_panel, m_handle, true);
}
