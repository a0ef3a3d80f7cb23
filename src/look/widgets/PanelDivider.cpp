/*
 * A one-pixel, full-width line in the palette's text colour at alpha 0.24 times the opacity. An
 * opacity of 1 gives 0.24, and 0.5 gives 0.12.
 */
#include "look/widgets/PanelDivider.h"

#include "look/widgets/PaletteColors.h"

#include <QPainter>

PanelDivider::PanelDivider(double opacity, QWidget *parent) : QWidget(parent), m_opacity(opacity)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PanelDivider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor line = Color::label(palette());
    line.setAlphaF(static_cast<float>(0.12 * m_opacity * 2.0));
    painter.fillRect(rect(), line);
}
