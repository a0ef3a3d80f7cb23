/*
 * Draws a compact red button with a trash symbol and its label beside it. Its width hint grows
 * with the label, and its height stays fixed.
 */
#include "look/widgets/DeleteButton.h"

#include "look/widgets/PaletteColors.h"
#include "look/widgets/PanelFonts.h"
#include "look/widgets/SystemSymbols.h"

#include <QPainter>

namespace {

constexpr int buttonHeight = 20;
// From the left edge to the words: the symbol's 16 and a gap.
constexpr int textLeft = 22;

} // namespace

DeleteButton::DeleteButton(const QString &label, QWidget *parent) : QAbstractButton(parent)
{
    setText(label);
    setAccessibleName(label);
    setFont(PanelFonts::font(13));
    // It never takes focus by tab or click.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(buttonHeight);
}

QSize DeleteButton::sizeHint() const
{
    // The width is the label plus the 22-point lead for the symbol and gap.
    return {fontMetrics().horizontalAdvance(text()) + textLeft, buttonHeight};
}

void DeleteButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor color = Color::resolved(PaletteColor::paceRed, palette());
    // A disabled button fades the red to 40% alpha. A pressed one darkens it: darker(130) divides
    // its value by 1.3.
    if (!isEnabled())
        color.setAlphaF(0.4f);
    else if (isDown())
        color = color.darker(130);
    SystemSymbols::paint(painter, u"trash", QRectF(0, 0, 16, height()), 14.0, color);
    painter.setPen(color);
    painter.drawText(QRect(textLeft, 0, width() - textLeft, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}
