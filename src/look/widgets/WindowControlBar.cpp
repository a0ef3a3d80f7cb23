/*
 * Lays out a horizontal row: three SymbolButtons, then an expanding drag strip, then an optional
 * accessory. The buttons' clicks and the strip's double click are forwarded as the bar's own
 * signals. A QVariantAnimation eases the refresh symbol's angle between 0 and π each time
 * refreshing changes, and jumps straight to the target angle while the bar is hidden.
 */
#include "look/widgets/WindowControlBar.h"

#include "look/widgets/WindowPointerInteractionView.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <numbers>

namespace {

// A window control: its symbol at 13 points in a 24 × 26 area, dimmed like secondary text.
SymbolButton *controlButton(const QString &symbol, const QString &label, QWidget *parent)
{
    return new SymbolButton(symbol, label, QSize(24, 26), 13.0, Tint::secondary(), parent);
}

QString hideLabel(bool collapses)
{
    // The constructor passes false; setHideCollapses() later replaces the hide button's tool tip
    // and accessible name with the text matching its argument.
    return collapses ? QStringLiteral("收起到屏幕边缘（右键点击小窗口或边缘小条可打开菜单）")
                     : QStringLiteral("隐藏小窗口（菜单栏图标可重新打开或退出）");
}

QEasingCurve easeInOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The common ease-in-out cubic: slow at both ends, from (0,0) to (1,1).
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

} // namespace

WindowControlBar::WindowControlBar(QWidget *parent)
    : QWidget(parent), m_layout(new QHBoxLayout(this)),
      m_hide(controlButton(QStringLiteral("xmark"), hideLabel(false), this)),
      m_resize(
          controlButton(QStringLiteral("arrow.up.left.and.arrow.down.right"), QStringLiteral("切换窗口大小"), this)),
      m_refresh(controlButton(QStringLiteral("arrow.clockwise"), QStringLiteral("刷新"), this)),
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
    // Its stretch of 1 and Expanding policy give the strip all spare width, never less than 12;
    // its 26 height matches the buttons.
    m_dragStrip->setMinimumWidth(12);
    m_dragStrip->setFixedHeight(26);
    m_dragStrip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_layout->addWidget(m_dragStrip, 1, Qt::AlignVCenter);

    connect(m_hide, &QAbstractButton::clicked, this, &WindowControlBar::hideRequested);
    connect(m_resize, &QAbstractButton::clicked, this, &WindowControlBar::resizeRequested);
    connect(m_refresh, &QAbstractButton::clicked, this, &WindowControlBar::refreshRequested);
    connect(m_dragStrip, &WindowDragHitView::doubleClicked, this, &WindowControlBar::doubleClicked);

    // 0.3 s gives 300 ms.
    m_refreshTurn.setDuration(static_cast<int>(refreshTurnSeconds * 1000));
    m_refreshTurn.setEasingCurve(easeInOut());
    connect(&m_refreshTurn, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { m_refresh->setSymbolAngle(value.toDouble()); });
}

double WindowControlBar::refreshIconTargetAngle() const
{
    // π is a half turn.
    return m_refreshing ? std::numbers::pi : 0.0;
}

void WindowControlBar::setRefreshing(bool refreshing)
{
    if (refreshing == m_refreshing)
        return;
    m_refreshing = refreshing;
    // Stopping first keeps a running turn from carrying on after the target changes.
    m_refreshTurn.stop();
    // An unseen bar just takes the new angle: no frames for nobody.
    if (!isVisible()) {
        m_refresh->setSymbolAngle(refreshIconTargetAngle());
        return;
    }
    // Starting from the current angle lets a reversal mid-turn go back from where the icon is;
    // stopped at π/2, it turns from π/2 to 0.
    m_refreshTurn.setStartValue(m_refresh->symbolAngle());
    m_refreshTurn.setEndValue(refreshIconTargetAngle());
    m_refreshTurn.start();
}

void WindowControlBar::setHideCollapses(bool collapses)
{
    m_hideCollapses = collapses;
    const QString label = hideLabel(collapses);
    m_hide->setToolTip(label);
    m_hide->setAccessibleName(label);
}

void WindowControlBar::setAccessory(QWidget *accessory)
{
    if (accessory == m_accessory)
        return;
    // The QPointer is null if the old accessory was already destroyed, and deleting null does
    // nothing.
    delete m_accessory.data();
    m_accessory = accessory;
    // Passing nullptr only removes the old accessory; a new one goes after the drag strip.
    if (accessory)
        m_layout->addWidget(accessory, 0, Qt::AlignVCenter);
}
