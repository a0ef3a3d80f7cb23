/*
 * Builds the panel's control row: hide, resize and refresh symbol buttons, a drag strip that takes
 * the spare width, and an optional accessory widget at the end. Button clicks and strip
 * double-clicks are re-sent as the bar's own signals. setRefreshing drives an eased animation of
 * the refresh symbol between 0 and π radians. Each animation value sets the button's angle, which
 * repaints it.
 */
#include "app/WindowControlBar.h"

#include "app/WindowPointerInteractionView.h"
#include "panel/PaletteColors.h"
#include "panel/SystemSymbols.h"

#include <QEasingCurve>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <numbers>

namespace {

constexpr qreal symbolPointSize = 13.0;

QEasingCurve easeInOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // Control points (0.42, 0) and (0.58, 1) give the usual ease-in-out timing: slow at both ends.
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

} // namespace

WindowControlButton::WindowControlButton(const QString &symbol, const QString &label, QWidget *parent)
    : QAbstractButton(parent), m_symbol(symbol)
{
    // The size is fixed once, at construction.
    setFixedSize(sizeHint());
    setToolTip(label);
    setAccessibleName(label);
    // Clicking a control takes no keyboard focus.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
}

void WindowControlButton::setSymbolAngle(double radians)
{
    // Exact equality only skips a repaint; it does not round the angle.
    if (radians == m_angle)
        return;
    m_angle = radians;
    update();
}

void WindowControlButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void WindowControlButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void WindowControlButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor color = Color::secondaryLabel(palette());
    // A pressed button takes the full label colour. Hover raises the alpha by 0.2, capped at 1, so
    // 0.5 becomes 0.7.
    if (isDown())
        color = Color::label(palette());
    else if (m_hovered)
        color.setAlphaF(std::min(1.0f, color.alphaF() + 0.2f));
    const QPointF centre = QRectF(rect()).center();
    // Translating to the centre, rotating and translating back turns the symbol in place. π
    // radians is 180°.
    painter.translate(centre);
    painter.rotate(m_angle * 180.0 / std::numbers::pi);
    painter.translate(-centre);
    SystemSymbols::paint(painter, m_symbol, QRectF(rect()), symbolPointSize, color);
}

WindowControlBar::WindowControlBar(QWidget *parent)
    : QWidget(parent), m_layout(new QHBoxLayout(this)),
      m_hide(new WindowControlButton(QStringLiteral("xmark"),
                                     QStringLiteral("隐藏小窗口（菜单栏图标可重新打开或退出）"), this)),
      m_resize(new WindowControlButton(QStringLiteral("arrow.up.left.and.arrow.down.right"),
                                       QStringLiteral("切换窗口大小"), this)),
      m_refresh(new WindowControlButton(QStringLiteral("arrow.clockwise"), QStringLiteral("刷新"), this)),
      m_dragStrip(new WindowDragHitView(this))
{
    m_hide->setObjectName(QStringLiteral("hideButton"));
    m_resize->setObjectName(QStringLiteral("resizeButton"));
    m_refresh->setObjectName(QStringLiteral("refreshButton"));
    m_dragStrip->setObjectName(QStringLiteral("dragStrip"));

    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(4);
    m_layout->addWidget(m_hide, 0, Qt::AlignVCenter);
    m_layout->addWidget(m_resize, 0, Qt::AlignVCenter);
    m_layout->addWidget(m_refresh, 0, Qt::AlignVCenter);
    m_dragStrip->setMinimumWidth(12);
    m_dragStrip->setFixedHeight(26);
    m_dragStrip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Stretch 1 with an expanding policy gives the strip all the width the buttons leave, never
    // less than 12.
    m_layout->addWidget(m_dragStrip, 1, Qt::AlignVCenter);

    connect(m_hide, &QAbstractButton::clicked, this, &WindowControlBar::hideRequested);
    connect(m_resize, &QAbstractButton::clicked, this, &WindowControlBar::resizeRequested);
    connect(m_refresh, &QAbstractButton::clicked, this, &WindowControlBar::refreshRequested);
    connect(m_dragStrip, &WindowDragHitView::doubleClicked, this, &WindowControlBar::doubleClicked);

    // The duration is stored in seconds and the animation takes milliseconds.
    m_refreshTurn.setDuration(static_cast<int>(refreshTurnSeconds * 1000));
    m_refreshTurn.setEasingCurve(easeInOut());
    connect(&m_refreshTurn, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { m_refresh->setSymbolAngle(value.toDouble()); });
}

double WindowControlBar::refreshIconTargetAngle() const
{
    return m_refreshing ? std::numbers::pi : 0.0;
}

void WindowControlBar::setRefreshing(bool refreshing)
{
    if (refreshing == m_refreshing)
        return;
    m_refreshing = refreshing;
    // Stopping first means a new turn starts from the angle shown now. Refreshing turned off
    // halfway, at π/2, animates from π/2 back to 0.
    m_refreshTurn.stop();
    // An unseen bar just takes the new angle: no frames for nobody.
    if (!isVisible()) {
        m_refresh->setSymbolAngle(refreshIconTargetAngle());
        return;
    }
    m_refreshTurn.setStartValue(m_refresh->symbolAngle());
    m_refreshTurn.setEndValue(refreshIconTargetAngle());
    m_refreshTurn.start();
}

void WindowControlBar::setAccessory(QWidget *accessory)
{
    if (accessory == m_accessory)
        return;
    // The previous accessory is deleted, and deleting a widget takes it out of the layout. A null
    // argument only removes the old one. Adding to the layout reparents the new accessory to this
    // bar.
    delete m_accessory.data();
    m_accessory = accessory;
    if (accessory)
        m_layout->addWidget(accessory, 0, Qt::AlignVCenter);
}
