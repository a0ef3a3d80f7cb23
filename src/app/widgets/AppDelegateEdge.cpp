/*
 * Places the edge widget's window and switches between it and the quota panel. EdgePlacement
 * computes every frame; these methods apply them to the window and write them to the settings.
 * Collapsing goes through toggleEdge, then prepareHandlePlacement, positionHandle and show.
 * positionHandle rebuilds the widget's content only when needed. That content reports its size
 * back through a queued callback, and resizeHandle applies the size to the window. A finished drag
 * feeds the dropped geometry back through EdgePlacement::afterDrag, and expanding anchors the
 * panel on the widget's current place.
 */
#include "app/EdgePlacement.h"
#include "app/widgets/AppDelegate.h"
#include "look/widgets/FloatingQuotaPanel.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "store/KavelinStore.h"

#include <QLayout>
#include <QSettings>

// The edge widget's window: where it goes, what it shows, and the switch
// between it and the quota panel. The numbers come from EdgePlacement; this
// only applies them to the window and remembers them.

std::optional<QRectF> AppDelegate::handleFrame() const
{
    // Empty when EdgePlacement yields no frame; every caller then leaves the window where it is.
    return EdgePlacement::handleFrame(m_handlePlacement, m_expandedFrame, visibleFrames());
}

QSizeF AppDelegate::quotaPanelSize() const
{
    return m_isDetailed ? m_detailedSize : QSizeF(currentQuotaWidth(), m_naturalHeight);
}

QRectF AppDelegate::expandedFrame(const QRectF &anchor) const
{
    return EdgePlacement::expandedFrame(anchor, m_handlePlacement.edge, quotaPanelSize(), m_expandedFrame,
                                        visibleFrames());
}

void AppDelegate::prepareHandlePlacement(const QRectF &panelFrame)
{
    std::optional<QRectF> expansion;
    // An expansion is offered only once a collapsed frame exists, so the first collapse prepares
    // without one.
    if (m_handlePlacement.collapsedFrame)
        expansion = expandedFrame(*m_handlePlacement.collapsedFrame);
    m_handlePlacement = EdgePlacement::prepare(m_handlePlacement, panelFrame, expansion, visibleFrames());
}

void AppDelegate::setHandleFrame(const QRectF &frame)
{
    // Each applied frame is kept in the placement, moved onto the window and written to the
    // settings in one step.
    m_handlePlacement.collapsedFrame = frame;
    m_handle->setGeometry(frame.toRect());
    saveHandlePlacement();
}

void AppDelegate::positionHandle()
{
    if (!m_handle)
        return;
    if (const std::optional<QRectF> frame = handleFrame())
        setHandleFrame(*frame);
    // Without a collapsed frame there is no size to host content in, so no view is built.
    if (!m_handlePlacement.collapsedFrame)
        return;
    const bool hasContent = m_handle->layout() && m_handle->layout()->count() > 0;
    // A view already showing for the same edge is kept; a new one is built only after the edge
    // changed or while the widget is empty.
    if (m_renderedHandleEdge == m_handlePlacement.edge && hasContent)
        return;

    m_renderedHandleEdge = m_handlePlacement.edge;
    // Raising the generation turns every size report still queued from the previous view into a
    // no-op.
    const int generation = ++m_handleViewGeneration;
    QPointer<AppDelegate> self(this);
    HandleCallbacks callbacks;
    callbacks.onExpand = [self] {
        if (self)
            self->expandFromEdge();
    };
    callbacks.onDragEnded = [self] {
        if (self)
            self->finishHandleDrag();
    };
    // Reports of content that has since been replaced are dropped.
    callbacks.onSizeChange = [self, generation](QSizeF size) {
        if (!self)
            return;
        // Deferred to the event loop, so the resize never runs inside the reporting view's own
        // call.
        QMetaObject::invokeMethod(
            self,
            [self, generation, size] {
                if (self && self->m_handleViewGeneration == generation)
                    self->resizeHandle(size);
            },
            Qt::QueuedConnection);
    };
    QWidget *content = m_services.handleContent
        ? m_services.handleContent(*m_store, m_handlePlacement.edge, std::move(callbacks))
        : nullptr;
    hostContent(m_handle, content, QRectF(QPointF(), m_handlePlacement.collapsedFrame->size()),
                EdgePlacement::cornerRadius);
}

void AppDelegate::applyHandleFrame()
{
    if (!m_handle)
        return;
    if (const std::optional<QRectF> frame = handleFrame())
        setHandleFrame(*frame);
}

void AppDelegate::saveHandlePlacement()
{
    // Nothing is written until the placement has a collapsed frame.
    if (!m_handlePlacement.collapsedFrame)
        return;
    Settings::setValue(*m_settings, SettingsKeys::collapsedFrame,
                       PanelGeometry::rectText(*m_handlePlacement.collapsedFrame));
    Settings::setValue(*m_settings, SettingsKeys::collapsedDocked, m_handlePlacement.docked);
    Settings::setValue(*m_settings, SettingsKeys::edgeSide, screenEdgeText(m_handlePlacement.edge));
}

void AppDelegate::resizeHandle(QSizeF size)
{
    if (!m_handle)
        return;
    const std::optional<QSizeF> natural = EdgePlacement::reportedSize(size, m_handlePlacement.naturalSize);
    // A report that EdgePlacement rejects changes neither the kept size nor the window.
    if (!natural)
        return;
    m_handlePlacement.naturalSize = *natural;
    // While the user presses or drags the widget the window keeps its size;
    // the next positioning applies it.
    if (m_handle->isTrackingCollapsedInteraction())
        return;
    applyHandleFrame();
}

void AppDelegate::finishHandleDrag()
{
    // A pending cross-fade is finished first, so the geometry read next is the settled one.
    finishPendingTransition();
    if (!m_handle)
        return;
    const QList<QRectF> screens = visibleFrames();
    const QRectF frame(m_handle->geometry());
    // A drop that lands on no visible screen leaves the placement as it was.
    if (!EdgePlacement::visibleFrameFor(frame, screens))
        return;
    m_handlePlacement = EdgePlacement::afterDrag(m_handlePlacement, frame, screens);
    positionHandle();
}

void AppDelegate::toggleEdge()
{
    if (!m_panel || !m_handle)
        return;
    if (m_isCollapsed) {
        expandFromEdge();
        return;
    }
    // The history view turns back into the quota view without animation, so the frame kept next is
    // the quota panel's.
    if (m_isDetailed)
        setDetailed(false, false);
    // The panel's current geometry is fitted and saved, and becomes the anchor the edge placement
    // is prepared from.
    setExpandedFrame(QRectF(m_panel->geometry()));
    prepareHandlePlacement(m_expandedFrame);
    m_isCollapsed = true;
    Settings::setValue(*m_settings, SettingsKeys::edgeCollapsed, true);
    Settings::setValue(*m_settings, SettingsKeys::edgeSide, screenEdgeText(m_handlePlacement.edge));
    positionHandle();
    show(m_handle, m_panel, true);
}

void AppDelegate::expandFromEdge()
{
    if (!m_panel || !m_handle)
        return;
    if (!m_isCollapsed) {
        revealExisting();
        return;
    }
    // The anchor is the widget's geometry while it shows, else its last collapsed frame, else the
    // panel's own frame.
    const QRectF anchor = m_handle->isVisible() ? QRectF(m_handle->geometry())
                                                : m_handlePlacement.collapsedFrame.value_or(m_expandedFrame);
    m_isCollapsed = false;
    Settings::setValue(*m_settings, SettingsKeys::edgeCollapsed, false);
    setExpandedFrame(expandedFrame(anchor));
    show(m_panel, m_handle, true);
}
