#include "history_panel/widgets/HistoryPopover.h"

#include "look/widgets/PaletteColors.h"

#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// Between the control and the popover.
constexpr int anchorGap = 6;

} // namespace

HistoryPopover::HistoryPopover(QWidget *content, QWidget *parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint), m_content(content)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(content);
}

QPoint HistoryPopover::placement(const QRect &anchor, QSize size, Side side, const QRect &screen)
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

void HistoryPopover::present(QWidget *anchor, Side side)
{
    m_anchor = anchor;
    m_side = side;
    // A window of its own inherits no palette: it takes the look of the panel it hangs from.
    QPalette look = anchor->palette();
    // Every colour counts as set, or an inherited palette would fall back to the application's.
    look.setResolveMask(~QPalette::ResolveMask(0));
    setPalette(look);
    adjustSize();
    reposition();
    show();
}

void HistoryPopover::reposition()
{
    if (!m_anchor)
        return;
    adjustSize();
    const QRect anchorRect(m_anchor->mapToGlobal(QPoint(0, 0)), m_anchor->size());
    const QScreen *screen = m_anchor->screen();
    const QRect area
        = screen ? screen->availableGeometry() : QRect(anchorRect.center() - QPoint(5000, 5000), QSize(10000, 10000));
    move(placement(anchorRect, size(), m_side, area));
}

void HistoryPopover::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    QColor edge = Color::label(palette());
    edge.setAlphaF(0.2f);
    painter.setPen(edge);
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void HistoryPopover::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    emit dismissed();
}
