/*
 * Paints its text centred in its tint, dimmed while pressed, with a 1 px highlight rectangle while
 * focused. The size hint is the text's advance and height, each rounded up, plus 4 px.
 */
#include "look/widgets/TextButton.h"

#include "look/widgets/PaletteColors.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

TextButton::TextButton(const QString &text, const QFont &font, Tint tint, QWidget *parent)
    : QAbstractButton(parent), m_tint(tint)
{
    setText(text);
    setAccessibleName(text);
    setFont(font);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
}

void TextButton::setTint(Tint tint)
{
    if (tint == m_tint)
        return;
    m_tint = tint;
    update();
}

QSize TextButton::sizeHint() const
{
    const QFontMetricsF metrics(font());
    // Example: text 37.2 px wide and 15.4 px high gives a 42 × 20 hint.
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))) + 4,
            static_cast<int>(std::ceil(metrics.height())) + 4};
}

void TextButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The pressed variant keeps the tint but at 60% of its own opacity.
    const PointerTint tint {m_tint, 0.0, m_tint.withOpacity(m_tint.opacity * 0.6)};
    painter.setPen(Color::resolved(tint, palette(), false, isDown()));
    painter.drawText(rect(), Qt::AlignCenter, text());
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1.0));
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
}
