/*
 * Draws three small parts of a provider card: the logo button, the reset-credit badge and the
 * details bubble's text block. The logo button centres a ProviderBrandIcon child and joins its
 * help text under the hover text in one tooltip. The badge sizes itself from the width of its
 * count and paints an arrow beside the count, scaling the count when room is short. The details
 * view measures and paints its items with one routine, layoutHeight, run without a painter to size
 * the widget and with one to draw, so the height it reports matches what it paints.
 */
#include "panel/widgets/ProviderCardParts.h"

#include "look/TextFit.h"
#include "look/widgets/PaletteColors.h"
#include "look/widgets/PanelFonts.h"
#include "look/widgets/ProviderBrandIcon.h"
#include "look/widgets/SystemSymbols.h"

#include <QFontMetricsF>
#include <QPainter>

namespace {

// Title, window name and footnote get their own sizes; the four body-like styles break out of the
// switch to share the 14-point regular font below it.
QFont detailFont(DetailLine::Style style)
{
    switch (style) {
    case DetailLine::Style::title:
        return PanelFonts::font(16, QFont::DemiBold);
    case DetailLine::Style::windowName:
        return PanelFonts::font(14, QFont::DemiBold);
    case DetailLine::Style::footnote:
        return PanelFonts::font(12);
    case DetailLine::Style::body:
    case DetailLine::Style::digits:
    case DetailLine::Style::secondary:
    case DetailLine::Style::warning:
        break;
    }
    return PanelFonts::font(14);
}

// Only secondary, footnote and warning change colour; the other styles fall through to the plain
// label colour.
QColor detailColor(DetailLine::Style style, const QPalette &palette)
{
    switch (style) {
    case DetailLine::Style::secondary:
    case DetailLine::Style::footnote:
        return Color::secondaryLabel(palette);
    case DetailLine::Style::warning:
        return Color::orange(palette);
    case DetailLine::Style::title:
    case DetailLine::Style::body:
    case DetailLine::Style::digits:
    case DetailLine::Style::windowName:
        break;
    }
    return Color::label(palette);
}

// itemSpacing separates items, dividers included, and blockSpacing separates lines within one
// item; both feed layoutHeight and so the view's height.
constexpr int itemSpacing = 10;
constexpr int blockSpacing = 3;
// The same flags measure and draw each line, so the wrapped height counted matches the height
// painted.
constexpr int textFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

} // namespace

ProviderBrandButton::ProviderBrandButton(ProviderBrand brand, QWidget *parent)
    : QAbstractButton(parent), m_icon(new ProviderBrandIcon(brand, this))
{
    // Fixed at the 32 × 18 hint, so no layout stretches the button.
    setFixedSize(sizeHint());
    setFocusPolicy(Qt::NoFocus);
    m_icon->setFixedSize(18, 18);
    // The logo fills most of the button: its own help text alone would hide
    // the card's, which tells why a card shows no quota.
    m_icon->setShowsHelpText(false);
    // Any change of the icon's help text rebuilds the tooltip, keeping it hover text plus help.
    connect(m_icon, &ProviderBrandIcon::helpTextChanged, this, &ProviderBrandButton::updateToolTip);
}

void ProviderBrandButton::setHoverText(const QString &text)
{
    if (text == m_hoverText)
        return;
    m_hoverText = text;
    updateToolTip();
}

void ProviderBrandButton::updateToolTip()
{
    const QString help = m_icon->helpText();
    // With no help text the tooltip is the hover text alone; otherwise the help goes on its own
    // line below it.
    const QString text = help.isEmpty() ? m_hoverText : m_hoverText + QLatin1Char('\n') + help;
    if (text != toolTip())
        setToolTip(text);
}

void ProviderBrandButton::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    // Keeps the 18 × 18 icon centred; in the 32 × 18 button it sits at (7, 0).
    m_icon->move((width() - m_icon->width()) / 2, (height() - m_icon->height()) / 2);
}

void ProviderBrandButton::paintEvent(QPaintEvent *)
{
    // The icon draws itself; a press only dims the area a little.
    constexpr PointerTint shading {Tint::primary().withOpacity(0.0), 0.0, Tint::primary().withOpacity(0.08)};
    // Resolved against whether the button is down; a shade with zero alpha returns before any
    // painter is made.
    const QColor shade = Color::resolved(shading, palette(), false, isDown());
    if (shade.alpha() == 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade);
    painter.drawRoundedRect(QRectF(rect()), 5, 5);
}

namespace {

// badgeWidth is the narrowest the badge gets; arrowWidth plus arrowGap, 13 points, is the room
// taken left of the count.
constexpr int badgeWidth = 32;
constexpr int badgeHeight = 18;
constexpr int arrowWidth = 11;
constexpr int arrowGap = 2;

} // namespace

ResetCreditBadge::ResetCreditBadge(PaletteColor accent, QWidget *parent) : QWidget(parent), m_accent(accent)
{
    // m_count starts at -1, so the first size is measured on that text.
    setFixedSize(sizeHint());
}

QFont ResetCreditBadge::countFont()
{
    return PanelFonts::font(13, QFont::Medium);
}

void ResetCreditBadge::setCount(qint64 count)
{
    // Since m_count starts at -1, the first real count, zero included, always passes and sets
    // tooltip and accessible name.
    if (count == m_count)
        return;
    m_count = count;
    setToolTip(ProviderCardModel::resetCreditTooltip(count));
    setAccessibleName(ProviderCardModel::resetCreditAccessibilityLabel(count));
    // The width follows the count, so a longer count can widen the badge; the height stays 18.
    setFixedSize(sizeHint());
    update();
}

QSize ResetCreditBadge::sizeHint() const
{
    const qreal natural = QFontMetricsF(countFont()).horizontalAdvance(countText());
    return {TextFit::boxWidth(natural, arrowWidth + arrowGap, badgeWidth), badgeHeight};
}

ResetCreditBadge::TextPlacement ResetCreditBadge::textPlacement() const
{
    const qreal natural = QFontMetricsF(countFont()).horizontalAdvance(countText());
    // The count gets the width left after the arrow and its gap, 19 points in a 32-wide badge.
    const qreal room = width() - arrowWidth - arrowGap;
    const qreal scale = TextFit::scale(natural, room);
    const qreal textWidth = natural * scale;
    // The arrow and the count together, centred.
    const qreal left = (width() - (arrowWidth + arrowGap + textWidth)) / 2.0;
    return {scale, QRectF(left + arrowWidth + arrowGap, 0, textWidth, height())};
}

void ResetCreditBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QColor color = Color::resolved(m_accent, palette());
    const TextPlacement placement = textPlacement();
    // The arrow is placed from the text box back, so it stays beside the count however the badge
    // widens.
    SystemSymbols::paint(painter, u"arrow.counterclockwise",
                         QRectF(placement.box.left() - arrowGap - arrowWidth, 0, arrowWidth, height()), 11.0, color);
    painter.setFont(countFont());
    painter.setPen(color);
    // Drawn at its full size into a box as much wider as it is shrunk.
    painter.translate(placement.box.left(), placement.box.center().y());
    painter.scale(placement.scale, placement.scale);
    // Dividing by the scale gives the unscaled text a box that, once scaled, is the placement box
    // again; the rectangle is centred on the translated origin so AlignVCenter lands on the
    // badge's middle.
    const qreal fullWidth = placement.box.width() / placement.scale;
    painter.drawText(QRectF(0, -height(), fullWidth + 1, 2.0 * height()), Qt::AlignLeft | Qt::AlignVCenter,
                     countText());
}

ProviderDetailsView::ProviderDetailsView(QWidget *parent) : QWidget(parent)
{
    // Width is fixed at 340 + 2 × 16 = 372; only the height follows the items.
    setFixedWidth(contentWidth + 2 * padding);
}

void ProviderDetailsView::setItems(const QList<DetailItem> &items)
{
    if (items == m_items)
        return;
    // Height is measured before and after, and the widget is resized only if it changed; a text
    // change at the same height only repaints.
    const int before = layoutHeight(false, nullptr);
    m_items = items;
    if (layoutHeight(false, nullptr) != before) {
        setFixedHeight(sizeHint().height());
        updateGeometry();
    }
    update();
}

QSize ProviderDetailsView::sizeHint() const
{
    // An empty list gives 0 + 32 = 32 high.
    return {contentWidth + 2 * padding, layoutHeight(false, nullptr) + 2 * padding};
}

int ProviderDetailsView::layoutHeight(bool paint, QPainter *painter) const
{
    // Painting starts inside the padding and measuring at zero; the final subtraction makes both
    // modes return the same content height.
    int y = paint ? padding : 0;
    const int left = paint ? padding : 0;
    bool first = true;
    for (const DetailItem &item : m_items) {
        // Spacing goes only between items, never before the first.
        if (!first)
            y += itemSpacing;
        first = false;
        // A divider is a one-point line at 12% of the label colour and adds one point to the
        // height.
        if (item.isDivider) {
            if (paint) {
                QColor line = Color::label(palette());
                line.setAlphaF(0.12f);
                painter->fillRect(QRect(left, y, contentWidth, 1), line);
            }
            y += 1;
            continue;
        }
        for (int i = 0; i < item.lines.size(); ++i) {
            const DetailLine &line = item.lines[i];
            if (i > 0)
                y += blockSpacing;
            const QFontMetrics metrics(detailFont(line.style));
            // A bound of 100000 leaves wrapping limited only by the 340 width.
            const QRect bounds = metrics.boundingRect(QRect(0, 0, contentWidth, 100000), textFlags, line.text);
            // Each line takes at least the font's line height, even when its text measures
            // shorter.
            const int height = std::max(bounds.height(), metrics.height());
            if (paint) {
                painter->setFont(detailFont(line.style));
                painter->setPen(detailColor(line.style, palette()));
                painter->drawText(QRect(left, y, contentWidth, height), textFlags, line.text);
            }
            y += height;
        }
    }
    // Example: two items of one 17-high line each give 17 + 10 + 17 = 44 in either mode.
    return paint ? y - padding : y;
}

void ProviderDetailsView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The returned height is discarded; the drawing is what this call is for.
    layoutHeight(true, &painter);
}
