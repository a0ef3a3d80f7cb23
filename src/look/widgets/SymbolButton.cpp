/*
 * Paints a named system symbol as a button. Its colour comes from its tint and the hover and
 * pressed states it tracks, and it can be turned about its centre. It takes no focus unless
 * setTakesTabFocus turns Tab focus on, and then a highlight ring shows while it is focused.
 */
#include "look/widgets/SymbolButton.h"

#include "look/widgets/PaletteColors.h"
#include "look/widgets/SystemSymbols.h"

#include <QPainter>
#include <numbers>

SymbolButton::SymbolButton(const QString &symbol, const QString &label, QSize frame, qreal symbolSize, Tint tint,
                           QWidget *parent)
    : QAbstractButton(parent), m_symbol(symbol), m_frame(frame), m_symbolSize(symbolSize), m_tint(tint)
{
    setFixedSize(frame);
    setToolTip(label);
    setAccessibleName(label);
    setFocusPolicy(Qt::NoFocus);
    // The arrow, whatever the surroundings show.
    setCursor(Qt::ArrowCursor);
}

void SymbolButton::setTakesTabFocus(bool takes)
{
    if (takes == m_takesTabFocus)
        return;
    m_takesTabFocus = takes;
    setFocusPolicy(takes ? Qt::TabFocus : Qt::NoFocus);
    update();
}

void SymbolButton::setSymbolAngle(double radians)
{
    // The angle is compared exactly, so a caller setting it every frame repaints only on a real
    // change.
    if (radians == m_angle)
        return;
    m_angle = radians;
    update();
}

void SymbolButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SymbolButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SymbolButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // A plain button only darkens while pressed; hovering lifts it a little.
    const QColor color = Color::resolved(PointerTint {m_tint, 0.2, Tint::primary()}, palette(), m_hovered, isDown());
    // Zero skips the transform. Otherwise radians become degrees, e.g. π/2 → 90°, which turns
    // clockwise with y pointing down.
    if (m_angle != 0.0) {
        const QPointF centre = QRectF(rect()).center();
        painter.translate(centre);
        painter.rotate(m_angle * 180.0 / std::numbers::pi);
        painter.translate(-centre);
    }
    SystemSymbols::paint(painter, m_symbol, QRectF(rect()), m_symbolSize, color);
    if (m_takesTabFocus && hasFocus()) {
        // The ring is drawn without the rotation, so it stays square to the frame.
        painter.resetTransform();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1.0));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4.0, 4.0);
    }
}
