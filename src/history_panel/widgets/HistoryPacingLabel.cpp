/*
 * Draws one pacing guide's label as a small button: a rounded ground, the guide's symbol in a
 * square the size of the text, then its text, and a highlight outline while it has focus. setLabel
 * takes the label's texts, sizes the button to fit them and centres it on the label's centre
 * point. sizeHint and paintEvent share the same font, padding and spacing, so the drawn text fits
 * the measured width.
 */
#include "history_panel/widgets/HistoryPacingLabel.h"

#include "look/widgets/PaletteColors.h"
#include "look/widgets/PanelFonts.h"
#include "look/widgets/SystemSymbols.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace {

constexpr int textSize = 11;
constexpr double symbolSpacing = 4.0;
// The ground: the window colour, mostly opaque, where the platform would blur.
constexpr PointerTint ground {Tint::window().withOpacity(0.78), 0.0, Tint::window().withOpacity(0.95)};

QFont labelFont()
{
    return PanelFonts::font(textSize, QFont::Medium, PanelFonts::Digits::tabular);
}

} // namespace

HistoryPacingLabel::HistoryPacingLabel(QWidget *parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
}

void HistoryPacingLabel::setLabel(const HistoryPacingMarks::Label &label)
{
    // Worked out before m_label is replaced, since the comparison needs the old label.
    const bool changedText = label.text != m_label.text || label.symbol != m_label.symbol;
    m_label = label;
    setToolTip(label.toolTip);
    setAccessibleName(label.accessibilityLabel);
    setAccessibleDescription(label.accessibilityHint);
    // sizeHint reads m_label, so it has to come after the assignment above.
    const QSize size = sizeHint();
    if (changedText || this->size() != size)
        resize(size);
    // Placed by its centre and rounded: a 60 × 20 label centred at (100, 10) moves to (70, 0).
    move(static_cast<int>(std::lround(label.center.x() - size.width() / 2.0)),
         static_cast<int>(std::lround(label.center.y() - size.height() / 2.0)));
    update();
}

QSize HistoryPacingLabel::sizeHint() const
{
    const QFontMetricsF metrics(labelFont());
    // The text keeps its full width: it is never cut.
    const double width = textSize + symbolSpacing + metrics.horizontalAdvance(m_label.text)
        + 2 * HistoryPacingMarks::labelHorizontalPadding;
    // The height is at least the symbol's side; both sizes are rounded up, so a fractional text
    // width is never cut off by truncation.
    const double height = std::max<double>(textSize, metrics.height()) + 2 * HistoryPacingMarks::labelVerticalPadding;
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

void HistoryPacingLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The ground's colour depends on the palette and on whether the button is held down.
    painter.setBrush(Color::resolved(ground, palette(), false, isDown()));
    painter.drawRoundedRect(QRectF(rect()), HistoryPacingMarks::labelCornerRadius,
                            HistoryPacingMarks::labelCornerRadius);

    const QColor color = Color::resolved(m_label.color, palette());
    const QRectF inner = QRectF(rect()).adjusted(
        HistoryPacingMarks::labelHorizontalPadding, HistoryPacingMarks::labelVerticalPadding,
        -HistoryPacingMarks::labelHorizontalPadding, -HistoryPacingMarks::labelVerticalPadding);
    // The symbol takes a textSize-wide square at the left of the padded area; the text starts
    // after it and the spacing, the same layout sizeHint measured.
    SystemSymbols::paint(painter, m_label.symbol, QRectF(inner.left(), inner.top(), textSize, inner.height()), textSize,
                         color);
    painter.setFont(labelFont());
    painter.setPen(color);
    painter.drawText(inner.adjusted(textSize + symbolSpacing, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, m_label.text);
    // The outline is drawn half a pixel in so its 1-pixel stroke falls on whole pixels.
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1.0));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), HistoryPacingMarks::labelCornerRadius,
                                HistoryPacingMarks::labelCornerRadius);
    }
}
