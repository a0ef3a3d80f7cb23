/*
 * A checkable button drawn as a rounded track with a knob at the left when off and at the right
 * when on, with a fixed size of 32 × 18.
 */
#include "look/widgets/ToggleSwitch.h"

#include "look/widgets/PaletteColors.h"

#include <QPainter>

ToggleSwitch::ToggleSwitch(const QString &label, QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setFixedSize(sizeHint());
    setAccessibleName(label);
    setFocusPolicy(Qt::NoFocus);
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the antialiased edge inside the widget.
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor off = Color::label(palette());
    off.setAlphaF(0.18f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? Color::resolved(PaletteColor::timeBlue, palette()) : off);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal knob = track.height() - 3;
    // Example: track height 17 gives a 14 knob; when on, x = 31.5 − 1.5 − 14 = 16.
    const qreal x = isChecked() ? track.right() - 1.5 - knob : track.left() + 1.5;
    painter.setBrush(Color::knob());
    painter.drawEllipse(QRectF(x, track.top() + 1.5, knob, knob));
}
