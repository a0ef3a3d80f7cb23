/*
 * A text widget that measures and paints one string in a Tint, resolving the colour from the
 * palette only when it paints. Each setter stores its value, then asks for a repaint with update()
 * and, where the size may change, for a relayout with updateGeometry(). Size hints come from
 * font-metric bounding rectangles, and word wrap turns on height-for-width so layouts call
 * heightForWidth(). paintEvent picks one of four ways to draw: wrapped, multi-line, elided at full
 * size, or shrunk by drawnScale() and then elided.
 */
#include "look/widgets/TintedText.h"

#include "look/TextFit.h"
#include "look/widgets/PaletteColors.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>

namespace {

// heightForWidth() measures with these flags and paintEvent draws with them, so the height a
// layout reserves matches the wrapped text drawn.
constexpr int wrapFlags = Qt::TextWordWrap;

} // namespace

TintedText::TintedText(QWidget *parent) : QWidget(parent)
{
    // Clicks pass through to the widget beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

TintedText::TintedText(const QString &text, const QFont &font, Tint tint, QWidget *parent) : TintedText(parent)
{
    m_text = text;
    m_tint = tint;
    setFont(font);
}

void TintedText::setText(const QString &text)
{
    if (text == m_text)
        return;
    // Any change can reflow wrapped text, so it always relayouts. Unwrapped text relayouts only
    // when its advance or its line count changes; "12" to "34" with digits of equal width skips
    // updateGeometry().
    const bool resized = m_wrap || fontMetrics().horizontalAdvance(text) != fontMetrics().horizontalAdvance(m_text)
        || text.count(QLatin1Char('\n')) != m_text.count(QLatin1Char('\n'));
    m_text = text;
    if (resized)
        updateGeometry();
    update();
}

void TintedText::setTint(Tint tint)
{
    if (tint == m_tint)
        return;
    m_tint = tint;
    update();
}

void TintedText::setTextFont(const QFont &font)
{
    setFont(font);
    updateGeometry();
    update();
}

void TintedText::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

void TintedText::setWordWrap(bool wrap)
{
    m_wrap = wrap;
    QSizePolicy policy = sizePolicy();
    // A layout then asks heightForWidth() for the height at its width.
    policy.setHeightForWidth(wrap);
    setSizePolicy(policy);
    updateGeometry();
}

QSize TintedText::sizeHint() const
{
    // Without a wrap flag the text breaks only at '\n', so the width is that of its longest line.
    const QRect bounds = fontMetrics().boundingRect(QRect(0, 0, 10000, 10000), Qt::AlignLeft, m_text);
    // At least one line high, so empty text still takes a line.
    return {bounds.width(), std::max(bounds.height(), fontMetrics().height())};
}

QSize TintedText::minimumSizeHint() const
{
    if (m_wrap)
        return {0, heightForWidth(width() > 0 ? width() : sizeHint().width())};
    return {0, sizeHint().height()};
}

int TintedText::heightForWidth(int width) const
{
    if (!m_wrap)
        return sizeHint().height();
    // A width of zero or less becomes 1, and the tall box keeps the height from being cut off.
    const QRect bounds = fontMetrics().boundingRect(QRect(0, 0, std::max(width, 1), 100000), wrapFlags, m_text);
    return std::max(bounds.height(), fontMetrics().height());
}

void TintedText::paintEvent(QPaintEvent *)
{
    if (m_text.isEmpty())
        return;
    QPainter painter(this);
    painter.setPen(Color::resolved(m_tint, palette()));
    Qt::Alignment alignment = m_alignment;
    if (!(alignment & Qt::AlignVertical_Mask))
        alignment |= m_wrap ? Qt::AlignTop : Qt::AlignVCenter;
    if (m_wrap) {
        painter.drawText(rect(), int(alignment) | wrapFlags, m_text);
        return;
    }
    // Unwrapped text with several lines is neither elided nor shrunk; drawnScale() returns 1 for
    // it too.
    if (m_text.contains(QLatin1Char('\n'))) {
        painter.drawText(rect(), int(alignment), m_text);
        return;
    }
    const qreal scale = drawnScale();
    if (scale >= 1.0) {
        // At full size the line is cut with "…" at the widget's width.
        painter.drawText(rect(), int(alignment), fontMetrics().elidedText(m_text, Qt::ElideRight, width()));
        return;
    }
    // A shrunk line is laid out at full size in a box as much larger as it shrinks.
    const QRectF box(0, 0, width() / scale, height() / scale);
    // Example: width 100 at scale 0.8 gives a box 125 wide; the text is elided to 125 units and
    // the painter's scale maps it back onto 100 pixels.
    painter.scale(scale, scale);
    painter.drawText(box, int(alignment), QFontMetricsF(font()).elidedText(m_text, Qt::ElideRight, box.width()));
}

void TintedText::setMinimumScale(qreal smallest)
{
    // 0 becomes 0.1 and 2 becomes 1.
    m_minimumScale = std::clamp(smallest, 0.1, 1.0);
    update();
}

qreal TintedText::drawnScale() const
{
    if (m_wrap || m_minimumScale >= 1.0 || m_text.contains(QLatin1Char('\n')))
        return 1.0;
    // TextFit::scale gets the line's full-size advance, the available width and the floor.
    return TextFit::scale(QFontMetricsF(font()).horizontalAdvance(m_text), width(), m_minimumScale);
}
