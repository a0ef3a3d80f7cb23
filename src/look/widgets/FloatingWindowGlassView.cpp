/*
 * Paints a floating panel's rounded background, keeps the top-level window's mask in step with
 * that background, and lets a left press on the bare glass drag the window. hosting() builds a
 * glass with a hosting view that fills it edge to edge. updateWindowShape() runs on resize, on
 * show and whenever the compositing watch reports a change. It switches between a translucent
 * rounded fill and an opaque fill that a rounded window mask clips. A drag is tracked by
 * WindowPointerTracking, and each new origin is handed to the panel's moveDuringDrag().
 */
#include "look/widgets/FloatingWindowGlassView.h"

#include "look/widgets/CompositingWatch.h"
#include "look/widgets/FloatingQuotaPanel.h"
#include "look/widgets/PaletteColors.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

FloatingWindowGlassView::FloatingWindowGlassView(qreal cornerRadius, QWidget *parent)
    : QWidget(parent), m_cornerRadius(cornerRadius)
{
    // Qt does not clear the widget before paintEvent, so pixels outside the rounded path are not
    // filled.
    setAttribute(Qt::WA_NoSystemBackground);
    connect(&CompositingWatch::instance(), &CompositingWatch::needsShapedCornersChanged, this,
            &FloatingWindowGlassView::updateWindowShape);
}

FloatingWindowGlassView *FloatingWindowGlassView::hosting(QWidget *content, const QRectF &frame, qreal cornerRadius)
{
    auto *glass = new FloatingWindowGlassView(cornerRadius);
    glass->setGeometry(frame.toRect());
    auto *layout = new QVBoxLayout(glass);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The hosting view fills the glass with no margin or spacing, so the content covers the whole
    // glass.
    auto *hostingView = new FloatingWindowHostingView(content, glass);
    hostingView->setAttribute(Qt::WA_TranslucentBackground);
    layout->addWidget(hostingView);
    return glass;
}

qreal FloatingWindowGlassView::maskRadius(qreal cornerRadius)
{
    // NaN, infinity and negative radii give 0, which means square corners. A radius of 16 stays
    // 16.
    return std::isfinite(cornerRadius) && cornerRadius >= 0.0 ? cornerRadius : 0.0;
}

QRegion FloatingWindowGlassView::windowMask(bool cutsCorners, const QRect &glass, qreal cornerRadius)
{
    if (!cutsCorners)
        return {};
    // The radius is capped at half the shorter side. For example, a 40 × 20 glass with radius 16
    // gets radius 10, which turns it into a pill shape.
    const qreal radius = std::min(maskRadius(cornerRadius), std::min(glass.width(), glass.height()) / 2.0);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(glass), radius, radius);
    // The curved path is flattened to a polygon because a QRegion holds only whole pixels.
    return QRegion(shape.toFillPolygon().toPolygon());
}

void FloatingWindowGlassView::paintEvent(QPaintEvent *)
{
    const qreal radius = std::min(maskRadius(m_cornerRadius), std::min(width(), height()) / 2.0);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette &colors = palette();
    QColor fill = colors.color(QPalette::Active, QPalette::Window);
    QColor edge = Color::label(colors);
    // The edge is the text colour, faint: alpha 0.22 on a dark window colour and 0.14 on a light
    // one.
    edge.setAlphaF(Color::appearanceOf(colors) == Appearance::dark ? 0.22f : 0.14f);
    QPainterPath shape;
    // Inset by half a pixel so that the 1-pixel pen falls on whole pixels inside the widget
    // instead of straddling its border.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    // A shaped window shows every pixel inside its mask as it is, with no
    // desktop behind: a half-clear pixel there shows near black. The glass is
    // then opaque and the mask alone rounds it.
    if (m_shaped) {
        painter.fillRect(rect(), fill);
    } else {
        fill.setAlphaF(0.94f);
        painter.fillPath(shape, fill);
    }
    painter.setPen(QPen(edge, 1.0));
    painter.drawPath(shape);
}

void FloatingWindowGlassView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateWindowShape();
}

void FloatingWindowGlassView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A glass shown with new content takes the window's shape over from the one before.
    updateWindowShape();
}

void FloatingWindowGlassView::updateWindowShape()
{
    // window() returns the widget itself when the glass has no parent yet. In that case there is
    // no separate window to shape.
    QWidget *panel = window();
    // A glass whose content was replaced is hidden until it goes, and no
    // longer speaks for the window; a window that paints no clear pixels
    // keeps whatever shape it has.
    if (panel == this || isHidden() || !panel->testAttribute(Qt::WA_TranslucentBackground))
        return;
    // Compositing can start or stop while the program runs, so the choice is read each time rather
    // than cached at construction.
    const bool shaped = CompositingWatch::instance().needsShapedCorners();
    if (shaped != m_shaped) {
        m_shaped = shaped;
        // Repaint because the fill switches between opaque and 0.94 alpha.
        update();
    }
    // The mask is in window coordinates, so the glass's own rectangle is offset by its position
    // inside the panel.
    const QRegion mask = windowMask(shaped, QRect(mapTo(panel, QPoint(0, 0)), size()), m_cornerRadius);
    // Setting the mask again only when it differs avoids reshaping the window on every resize that
    // leaves the shape the same.
    if (mask != panel->mask())
        panel->setMask(mask);
}

void FloatingWindowGlassView::mousePressEvent(QMouseEvent *event)
{
    auto *panel = qobject_cast<FloatingQuotaPanel *>(window());
    // An ignored press goes on to the parent widget, and no drag starts.
    if (!panel || !panel->isMovableByWindowBackground() || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    // The event timestamp is in milliseconds and the tracker takes seconds. For example, 2500 ms
    // becomes 2.5 s.
    m_move.press(event->globalPosition(), QPointF(panel->pos()), event->timestamp() / 1000.0);
}

void FloatingWindowGlassView::mouseMoveEvent(QMouseEvent *event)
{
    auto *panel = qobject_cast<FloatingQuotaPanel *>(window());
    if (!panel || !m_move.isTracking()) {
        event->ignore();
        return;
    }
    // An empty local sequence is passed to cancel(), so the panel's shared windowClicks() history
    // is not handed to it.
    WindowClickSequence noClicks;
    // If a move arrives with the left button no longer held, tracking ends without moving the
    // window.
    if (!(event->buttons() & Qt::LeftButton)) {
        m_move.cancel(noClicks);
        return;
    }
    if (const std::optional<QPointF> origin = m_move.moveTo(event->globalPosition())) {
        // True means the window system carries the rest of the drag, so local tracking stops here.
        if (panel->moveDuringDrag(*origin))
            m_move.cancel(noClicks);
    }
}

void FloatingWindowGlassView::mouseReleaseEvent(QMouseEvent *event)
{
    auto *panel = qobject_cast<FloatingQuotaPanel *>(window());
    if (!panel || !m_move.isTracking() || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // A final move to the release point is applied before tracking ends.
    if (const std::optional<QPointF> origin = m_move.moveTo(event->globalPosition()))
        panel->moveDuringDrag(*origin);
    WindowClickSequence noClicks;
    m_move.cancel(noClicks);
}

FloatingWindowHostingView::FloatingWindowHostingView(QWidget *rootView, QWidget *parent)
    : QWidget(parent), m_rootView(rootView)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Null content leaves an empty hosting view on the glass.
    if (rootView)
        layout->addWidget(rootView);
}

void FloatingWindowHostingView::mousePressEvent(QMouseEvent *event)
{
    // Accepting the press stops it from reaching the glass. A press on content that no child takes
    // therefore never starts a window move.
    event->accept();
}
