/*
 * A bubble with an arrow that opens from an anchor widget, and a slot that holds at most one such
 * bubble at a time. place() measures the content, chooses above or below the anchor by the room
 * available, and clamps the bubble onto the screen and the arrow onto the bubble's straight edge.
 * Hiding the bubble emits closed. The slot then releases and deletes the bubble unless its
 * keep-while-hidden test returns true. In that case reshow() can open the kept bubble again.
 */
#include "look/widgets/PanelPopover.h"

#include "look/widgets/PaletteColors.h"

#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

PanelPopover::PanelPopover(QWidget *content, QWidget *anchor)
    : QWidget(anchor, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint), m_anchor(anchor),
      m_content(content)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoMouseReplay);
    // The bubble takes the look (palette, font) of the panel it opens from.
    setAttribute(Qt::WA_WindowPropagation);
    auto *layout = new QVBoxLayout(this);
    // The window's size follows the content's size hint instead of being set from outside.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(content);
}

void PanelPopover::open()
{
    place();
    show();
}

void PanelPopover::place()
{
    if (!m_anchor)
        return;
    const QRect anchor(m_anchor->mapToGlobal(QPoint(0, 0)), m_anchor->size());
    QScreen *screen = m_anchor->screen();
    const QRect area
        = screen ? screen->availableGeometry() : QRect(anchor.center() - QPoint(2000, 2000), QSize(4000, 4000));
    // Activating the layout first makes sizeHint() reflect the content as it is now.
    layout()->activate();
    const QSize size = sizeHint();
    // The bubble goes above if it fits there. It also goes above if it would overflow below. For
    // example, with the anchor top at 100, a bubble 150 high and the area top at 0, it fits above
    // only if it also overflows below.
    m_above = anchor.top() - size.height() >= area.top() || anchor.bottom() + size.height() > area.bottom();
    // The arrow's side gets extra margin, which changes the size, so the size is measured again.
    layout()->setContentsMargins(0, m_above ? 0 : arrowHeight, 0, m_above ? arrowHeight : 0);
    layout()->activate();
    const QSize shown = sizeHint();
    // The bubble is centred on the anchor and kept inside the area. The max() keeps the upper
    // bound at or above the left edge, so a bubble wider than the area starts at that edge.
    const int x = std::clamp(anchor.center().x() - shown.width() / 2, area.left(),
                             std::max(area.left(), area.right() + 1 - shown.width()));
    const int y = m_above ? anchor.top() - shown.height() : anchor.bottom() + 1;
    // The arrow's x is relative to the bubble and is held at least cornerRadius + arrowHeight from
    // each end, so its base stays on the straight part of the edge.
    m_arrowX = std::clamp(anchor.center().x() - x, int(cornerRadius) + arrowHeight,
                          std::max(int(cornerRadius) + arrowHeight, shown.width() - int(cornerRadius) - arrowHeight));
    resize(shown);
    move(x, y);
}

void PanelPopover::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bubble
        = QRectF(rect()).adjusted(0.5, m_above ? 0.5 : arrowHeight + 0.5, -0.5, m_above ? -arrowHeight - 0.5 : -0.5);
    QPainterPath shape;
    shape.addRoundedRect(bubble, cornerRadius, cornerRadius);
    QPainterPath arrow;
    // The arrow's base sits one pixel inside the bubble, so the united shape has no seam where
    // they meet.
    const qreal base = m_above ? bubble.bottom() - 1 : bubble.top() + 1;
    const qreal tip = m_above ? bubble.bottom() + arrowHeight : bubble.top() - arrowHeight;
    arrow.moveTo(m_arrowX - arrowHeight, base);
    arrow.lineTo(m_arrowX, tip);
    arrow.lineTo(m_arrowX + arrowHeight, base);
    arrow.closeSubpath();
    shape = shape.united(arrow);

    const QPalette &colors = palette();
    QColor edge = Color::label(colors);
    edge.setAlphaF(Color::appearanceOf(colors) == Appearance::dark ? 0.22f : 0.14f);
    painter.fillPath(shape, colors.color(QPalette::Active, QPalette::Window));
    painter.setPen(QPen(edge, 1.0));
    painter.drawPath(shape);
}

void PanelPopover::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    emit closed();
}

PanelPopoverSlot::~PanelPopoverSlot()
{
    if (PanelPopover *popover = m_popover) {
        m_popover = nullptr;
        popover->deleteLater();
    }
}

void PanelPopoverSlot::open(QWidget *content, QWidget *anchor)
{
    // The slot takes the content whether or not it opens a bubble. While one is open, new content
    // is deleted and the open bubble stays.
    if (m_popover) {
        delete content;
        return;
    }
    m_popover = new PanelPopover(content, anchor);
    // The captured pointer is compared so that a closed signal from a bubble the slot has already
    // released does nothing.
    connect(m_popover, &PanelPopover::closed, this, [this, popover = m_popover] {
        if (popover != m_popover || (m_keepWhileHidden && m_keepWhileHidden()))
            return;
        release();
    });
    m_popover->open();
}

void PanelPopoverSlot::close()
{
    if (!m_popover)
        return;
    PanelPopover *popover = m_popover;
    // Releasing before closing means the closed signal from the hide finds the slot already empty,
    // so it does not release a second time.
    release();
    popover->close();
}

void PanelPopoverSlot::reshow()
{
    // Only a bubble kept while hidden can be present but invisible. This shows it again, placed
    // afresh.
    if (m_popover && !m_popover->isVisible())
        m_popover->open();
}

void PanelPopoverSlot::release()
{
    PanelPopover *popover = m_popover;
    m_popover = nullptr;
    // deleteLater is used because this can run from within the bubble's own hideEvent.
    popover->deleteLater();
    emit closed();
}
