/*
 * A one-pixel-high line across the full width, in the palette's text colour, that lets presses
 * pass through to whatever lies beneath it.
 */
#include "look/widgets/Divider.h"

#include "look/widgets/PaletteColors.h"

#include <QPainter>

Divider::Divider(double opacity, double lineAlpha, QWidget *parent)
    : QWidget(parent), m_opacity(opacity), m_lineAlpha(lineAlpha)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Divider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor line = Color::label(palette());
    // For example, the panel line at an opacity of 0.5 gives an alpha of 0.24 × 0.5 = 0.12.
    line.setAlphaF(static_cast<float>(m_lineAlpha * m_opacity));
    painter.fillRect(rect(), line);
}
