#include "look/widgets/Popover.h"

#include "look/widgets/CompositingWatch.h"
#include "look/widgets/PaletteColors.h"

#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Between the control and a plain popover.
constexpr int anchorGap = 6;

Qt::WindowFlags flagsFor(const Popover::Options &options)
{
    Qt::WindowFlags flags = Qt::Popup | Qt::FramelessWindowHint;
    // A shadow would show the bubble's square window around its rounded shape.
    if (options.arrow)
        flags |= Qt::NoDropShadowWindowHint;
    return flags;
}

} // namespace

Popover::Popover(QWidget *content, QWidget *parent, Options options)
    : QWidget(parent, flagsFor(options)), m_options(options), m_content(content)
{
    if (m_options.arrow) {
        setAttribute(Qt::WA_TranslucentBackground);
        // A compositing manager that starts or stops while the bubble is open.
        connect(&CompositingWatch::instance(), &CompositingWatch::needsShapedCornersChanged, this, [this](bool needs) {
            m_shaped = needs;
            updateShape();
            update();
        });
    }
    if (!m_options.passesClosingClick)
        setAttribute(Qt::WA_NoMouseReplay);
    // A window of its own inherits nothing unless asked: the look of the view it belongs to.
    setAttribute(Qt::WA_WindowPropagation);
    auto *layout = new QVBoxLayout(this);
    // A plain frame keeps its edge clear; a bubble's margins make room for the arrow.
    if (!m_options.arrow)
        layout->setContentsMargins(1, 1, 1, 1);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(content);
}

QPoint Popover::placement(const QRect &anchor, QSize size, Side side, const QRect &screen)
{
    int x = anchor.center().x() - size.width() / 2;
    int y = side == Side::below ? anchor.bottom() + 1 + anchorGap : anchor.top() - anchorGap - size.height();
    // No room on the asked side: the other one.
    if (side == Side::below && y + size.height() > screen.bottom() + 1)
        y = anchor.top() - anchorGap - size.height();
    else if (side == Side::above && y < screen.top())
        y = anchor.bottom() + 1 + anchorGap;
    x = std::max(screen.left(), std::min(x, screen.right() + 1 - size.width()));
    y = std::max(screen.top(), std::min(y, screen.bottom() + 1 - size.height()));
    return {x, y};
}

void Popover::open(QWidget *anchor)
{
    m_anchor = anchor;
    reposition();
    show();
}

void Popover::reposition()
{
    if (!m_anchor)
        return;
    const QRect anchor(m_anchor->mapToGlobal(QPoint(0, 0)), m_anchor->size());
    const QScreen *screen = m_anchor->screen();
    const QRect area
        = screen ? screen->availableGeometry() : QRect(anchor.center() - QPoint(5000, 5000), QSize(10000, 10000));
    if (m_options.arrow) {
        placeBubble(anchor, area);
        return;
    }
    adjustSize();
    move(placement(anchor, size(), m_options.side, area));
}

void Popover::placeBubble(const QRect &anchor, const QRect &area)
{
    layout()->activate();
    const QSize size = sizeHint();
    const bool roomAbove = anchor.top() - size.height() >= area.top();
    const bool roomBelow = anchor.bottom() + size.height() <= area.bottom();
    m_above = m_options.side == Side::above ? roomAbove || !roomBelow : roomAbove && !roomBelow;
    layout()->setContentsMargins(0, m_above ? 0 : arrowHeight, 0, m_above ? arrowHeight : 0);
    layout()->activate();
    const QSize shown = sizeHint();
    const int x = std::clamp(anchor.center().x() - shown.width() / 2, area.left(),
                             std::max(area.left(), area.right() + 1 - shown.width()));
    const int y = m_above ? anchor.top() - shown.height() : anchor.bottom() + 1;
    m_arrowX = std::clamp(anchor.center().x() - x, int(cornerRadius) + arrowHeight,
                          std::max(int(cornerRadius) + arrowHeight, shown.width() - int(cornerRadius) - arrowHeight));
    resize(shown);
    move(x, y);
    m_shaped = CompositingWatch::instance().needsShapedCorners();
    updateShape();
}

void Popover::updateShape()
{
    // Without a compositing manager the clear parts of the window show black:
    // the window then takes the bubble's shape and is painted opaque.
    if (m_shaped)
        setMask(QRegion(bubbleShape(0.0).toFillPolygon().toPolygon(), Qt::WindingFill));
    else if (!mask().isEmpty())
        clearMask();
}

void Popover::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Content that grows after the bubble was placed keeps it whole.
    if (m_options.arrow)
        updateShape();
}

QPainterPath Popover::bubbleShape(qreal inset) const
{
    const QRectF bubble = QRectF(rect()).adjusted(inset, m_above ? inset : arrowHeight + inset, -inset,
                                                  m_above ? -arrowHeight - inset : -inset);
    QPainterPath shape;
    shape.addRoundedRect(bubble, cornerRadius, cornerRadius);
    QPainterPath arrow;
    const qreal base = m_above ? bubble.bottom() - 1 : bubble.top() + 1;
    const qreal tip = m_above ? bubble.bottom() + arrowHeight : bubble.top() - arrowHeight;
    arrow.moveTo(m_arrowX - arrowHeight, base);
    arrow.lineTo(m_arrowX, tip);
    arrow.lineTo(m_arrowX + arrowHeight, base);
    arrow.closeSubpath();
    return shape.united(arrow);
}

void Popover::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_options.arrow) {
        paintBubble(painter);
        return;
    }
    painter.fillRect(rect(), palette().color(QPalette::Window));
    QColor edge = Color::label(palette());
    edge.setAlphaF(0.2f);
    painter.setPen(edge);
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void Popover::paintBubble(QPainter &painter)
{
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = bubbleShape(0.5);
    const QPalette &colors = palette();
    QColor edge = Color::label(colors);
    edge.setAlphaF(Color::appearanceOf(colors) == Appearance::dark ? 0.22f : 0.14f);
    const QColor fill = colors.color(QPalette::Active, QPalette::Window);
    // A shaped window shows every pixel inside its mask as it is: a half-clear
    // edge pixel would darken, so the whole window is filled and the mask cuts it.
    if (m_shaped)
        painter.fillRect(rect(), fill);
    else
        painter.fillPath(shape, fill);
    painter.setPen(QPen(edge, 1.0));
    painter.drawPath(shape);
}

void Popover::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    emit closed();
}

PopoverSlot::~PopoverSlot()
{
    if (Popover *popover = m_popover) {
        m_popover = nullptr;
        popover->deleteLater();
    }
}

void PopoverSlot::open(QWidget *content, QWidget *anchor)
{
    if (m_popover) {
        delete content;
        return;
    }
    m_popover = new Popover(content, anchor, {});
    connect(m_popover, &Popover::closed, this, [this, popover = m_popover] {
        if (popover != m_popover || (m_keepWhileHidden && m_keepWhileHidden()))
            return;
        release();
    });
    m_popover->open(anchor);
}

void PopoverSlot::close()
{
    if (!m_popover)
        return;
    Popover *popover = m_popover;
    release();
    popover->close();
}

void PopoverSlot::reshow()
{
    if (m_popover && !m_popover->isVisible())
        m_popover->open(m_popover->anchor());
}

void PopoverSlot::release()
{
    Popover *popover = m_popover;
    m_popover = nullptr;
    popover->deleteLater();
    emit closed();
}
