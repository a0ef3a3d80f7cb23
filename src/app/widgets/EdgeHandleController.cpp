/*
 * Owns the edge widget's FloatingQuotaPanel window and its EdgePlacement::Placement. It turns
 * EdgePlacement's results into window geometry, settings writes and content rebuilds. The
 * constructor restores the saved side, frame and docking. collapse and finishHandleDrag recompute
 * the placement, then positionHandle applies the frame and rebuilds the content only when the edge
 * changed or the window is empty. The content reports its size through callbacks tagged with a
 * build count, and reports from replaced content are dropped.
 */
#include "app/widgets/EdgeHandleController.h"

#include "app/PanelGeometry.h"
#include "app/widgets/PanelCrossFade.h"
#include "app/widgets/PanelWindows.h"
#include "look/widgets/FloatingQuotaPanel.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QLayout>
#include <QSettings>

EdgeHandleController::EdgeHandleController(QSettings &settings, PanelCrossFade &crossFade, Services services,
                                           QObject *parent)
    : QObject(parent), m_settings(settings), m_crossFade(crossFade), m_services(std::move(services))
{
    // The window has no parent, so the destructor deletes it. m_handle is a QPointer and reads
    // null if the window is destroyed first.
    m_handle = new FloatingQuotaPanel;
    m_handle->setObjectName(QStringLiteral("edgeHandlePanel"));
    m_handle->setWindowTitle(QStringLiteral("额度缩略窗"));
    // Sized from the placement's initial natural size; the restored frame reaches the window
    // later, through positioning.
    m_handle->resize(m_placement.naturalSize.toSize());
    restoreHandlePlacement();
}

EdgeHandleController::~EdgeHandleController()
{
    delete m_handle;
}

void EdgeHandleController::restoreHandlePlacement()
{
    // A saved side replaces the default only when its text parses as an edge.
    if (const std::optional<ScreenEdge> side = screenEdgeFromText(Settings::value(m_settings, SettingsKeys::edgeSide)))
        m_placement.edge = *side;
    m_placement.naturalSize = EdgePlacement::defaultSize(m_placement.edge);
    if (const std::optional<QRectF> saved
        = PanelGeometry::rectFromText(Settings::value(m_settings, SettingsKeys::collapsedFrame))) {
        m_placement.collapsedFrame = saved;
        // A saved frame's size outranks the edge's default size.
        m_placement.naturalSize = saved->size();
    }
    // Docking is read only when the key was written, so a missing key keeps the placement's own
    // default.
    if (m_settings.contains(QLatin1String(SettingsKeys::collapsedDocked.name)))
        m_placement.docked = Settings::value(m_settings, SettingsKeys::collapsedDocked);
}

std::optional<QRectF> EdgeHandleController::handleFrame() const
{
    return EdgePlacement::handleFrame(m_placement, m_services.panelFrame(), PanelWindows::visibleFrames());
}

QRectF EdgeHandleController::expandedFrame(const QRectF &anchor) const
{
    return EdgePlacement::expandedFrame(anchor, m_placement.edge, m_services.panelSize(), m_services.panelFrame(),
                                        PanelWindows::visibleFrames());
}

QRectF EdgeHandleController::expandedFrame() const
{
    // The anchor is the visible window's geometry, else the saved collapsed frame, else the quota
    // panel's frame.
    const QRectF anchor = m_handle && m_handle->isVisible()
        ? QRectF(m_handle->geometry())
        : m_placement.collapsedFrame.value_or(m_services.panelFrame());
    return expandedFrame(anchor);
}

void EdgeHandleController::prepareHandlePlacement(const QRectF &panelFrame)
{
    std::optional<QRectF> expansion;
    // With no collapsed frame yet, prepare gets no expansion frame.
    if (m_placement.collapsedFrame)
        expansion = expandedFrame(*m_placement.collapsedFrame);
    m_placement = EdgePlacement::prepare(m_placement, panelFrame, expansion, PanelWindows::visibleFrames());
}

void EdgeHandleController::collapse(const QRectF &panelFrame)
{
    prepareHandlePlacement(panelFrame);
    // Only the edge is saved here; positionHandle saves the frame and docking through
    // setHandleFrame.
    if (m_services.savesPlacement)
        Settings::setValue(m_settings, SettingsKeys::edgeSide, screenEdgeText(m_placement.edge));
    positionHandle();
}

void EdgeHandleController::setHandleFrame(const QRectF &frame)
{
    m_placement.collapsedFrame = frame;
    // toRect rounds the frame to whole pixels, while the placement keeps the exact frame.
    m_handle->setGeometry(frame.toRect());
    saveHandlePlacement();
}

void EdgeHandleController::positionHandle()
{
    if (!m_handle)
        return;
    if (const std::optional<QRectF> frame = handleFrame())
        setHandleFrame(*frame);
    // Without a collapsed frame there is no size to host content in.
    if (!m_placement.collapsedFrame)
        return;
    const bool hasContent = m_handle->layout() && m_handle->layout()->count() > 0;
    // A rebuild happens only when the edge differs from the last build or the layout holds
    // nothing.
    if (m_renderedHandleEdge == m_placement.edge && hasContent)
        return;

    m_renderedHandleEdge = m_placement.edge;
    // The increment makes callbacks from any earlier content stale.
    const int generation = ++m_handleViewGeneration;
    QWidget *content = m_services.content ? m_services.content(m_placement.edge, viewCallbacks(generation)) : nullptr;
    PanelWindows::hostContent(m_handle, content, QRectF(QPointF(), m_placement.collapsedFrame->size()),
                              EdgePlacement::cornerRadius);
}

EdgeHandleController::ViewCallbacks EdgeHandleController::viewCallbacks(int generation)
{
    // The callbacks may outlive the controller; through the QPointer they then do nothing.
    QPointer<EdgeHandleController> self(this);
    ViewCallbacks callbacks;
    callbacks.onExpand = [self] {
        if (self && self->m_services.expand)
            self->m_services.expand();
    };
    callbacks.onDragEnded = [self] {
        if (self)
            self->finishHandleDrag();
    };
    // Reports of content that has since been replaced are dropped.
    callbacks.onSizeChange = [self, generation](QSizeF size) {
        if (!self)
            return;
        // The resize runs later from the event loop. If the content was rebuilt in between, for
        // example a report from build 3 arriving after build 4, the generation check drops it.
        QMetaObject::invokeMethod(
            self,
            [self, generation, size] {
                if (self && self->m_handleViewGeneration == generation)
                    self->resizeHandle(size);
            },
            Qt::QueuedConnection);
    };
    return callbacks;
}

void EdgeHandleController::applyHandleFrame()
{
    if (!m_handle)
        return;
    if (const std::optional<QRectF> frame = handleFrame())
        setHandleFrame(*frame);
}

void EdgeHandleController::saveHandlePlacement()
{
    // Nothing is written without a collapsed frame or when saving is off.
    if (!m_placement.collapsedFrame || !m_services.savesPlacement)
        return;
    Settings::setValue(m_settings, SettingsKeys::collapsedFrame, PanelGeometry::rectText(*m_placement.collapsedFrame));
    Settings::setValue(m_settings, SettingsKeys::collapsedDocked, m_placement.docked);
    Settings::setValue(m_settings, SettingsKeys::edgeSide, screenEdgeText(m_placement.edge));
}

void EdgeHandleController::resizeHandle(QSizeF size)
{
    if (!m_handle)
        return;
    const std::optional<QSizeF> natural = EdgePlacement::reportedSize(size, m_placement.naturalSize);
    // A report for which reportedSize yields nothing changes nothing.
    if (!natural)
        return;
    m_placement.naturalSize = *natural;
    // While the user presses or drags the widget the window keeps its size;
    // the next positioning applies it.
    if (m_handle->isTrackingCollapsedInteraction())
        return;
    // Only the frame is applied here; the content is not rebuilt.
    applyHandleFrame();
}

void EdgeHandleController::finishHandleDrag()
{
    // Any fade still running is finished first, so both windows are at their final state.
    m_crossFade.finishPendingTransition();
    if (!m_handle)
        return;
    const QList<QRectF> screens = PanelWindows::visibleFrames();
    const QRectF frame(m_handle->geometry());
    // A drop outside every visible screen leaves the placement as it was.
    if (!EdgePlacement::visibleFrameFor(frame, screens))
        return;
    m_placement = EdgePlacement::afterDrag(m_placement, frame, screens);
    // The content is rebuilt if the drop moved the widget to another edge.
    positionHandle();
}
