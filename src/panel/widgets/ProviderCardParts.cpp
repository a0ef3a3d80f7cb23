#include "panel/widgets/ProviderCardParts.h"

#include "look/widgets/PaletteColors.h"
#include "look/widgets/PanelFonts.h"
#include "look/widgets/ProviderBrandIcon.h"
#include "look/widgets/SystemSymbols.h"

#include <QPainter>

namespace {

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

constexpr int itemSpacing = 10;
constexpr int blockSpacing = 3;
constexpr int textFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

} // namespace

ProviderBrandButton::ProviderBrandButton(ProviderBrand brand, QWidget *parent)
    : QAbstractButton(parent), m_icon(new ProviderBrandIcon(brand, this))
{
    setFixedSize(sizeHint());
    setFocusPolicy(Qt::NoFocus);
    m_icon->setFixedSize(18, 18);
}

void ProviderBrandButton::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    m_icon->move((width() - m_icon->width()) / 2, (height() - m_icon->height()) / 2);
}

void ProviderBrandButton::paintEvent(QPaintEvent *)
{
    // The icon draws itself; a press only dims the area a little.
    if (!isDown())
        return;
    QPainter painter(this);
    QColor shade = Color::label(palette());
    shade.setAlphaF(0.08f);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade);
    painter.drawRoundedRect(QRectF(rect()), 5, 5);
}

ResetCreditBadge::ResetCreditBadge(PaletteColor accent, QWidget *parent) : QWidget(parent), m_accent(accent)
{
    setFixedSize(sizeHint());
}

void ResetCreditBadge::setCount(qint64 count)
{
    if (count == m_count)
        return;
    m_count = count;
    setToolTip(ProviderCardModel::resetCreditTooltip(count));
    setAccessibleName(ProviderCardModel::resetCreditAccessibilityLabel(count));
    update();
}

void ResetCreditBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QColor color = Color::resolved(m_accent, palette());
    QFont font = PanelFonts::font(13, QFont::Medium);
    const QString text = countText();
    // One line, shrinking to at most 0.8 of its size to fit beside the arrow.
    const int room = width() - 13 - 2;
    for (int size = 13; size > 10 && QFontMetrics(font).horizontalAdvance(text) > room; --size)
        font.setPixelSize(size - 1);
    const int textWidth = std::min(QFontMetrics(font).horizontalAdvance(text), room);
    const int left = (width() - (11 + 2 + textWidth)) / 2;
    SystemSymbols::paint(painter, u"arrow.counterclockwise", QRectF(left, 0, 11, height()), 11.0, color);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QRect(left + 13, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(font).elidedText(text, Qt::ElideRight, room));
}

ProviderDetailsView::ProviderDetailsView(QWidget *parent) : QWidget(parent)
{
    setFixedWidth(contentWidth + 2 * padding);
}

void ProviderDetailsView::setItems(const QList<DetailItem> &items)
{
    if (items == m_items)
        return;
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
    return {contentWidth + 2 * padding, layoutHeight(false, nullptr) + 2 * padding};
}

int ProviderDetailsView::layoutHeight(bool paint, QPainter *painter) const
{
    int y = paint ? padding : 0;
    const int left = paint ? padding : 0;
    bool first = true;
    for (const DetailItem &item : m_items) {
        if (!first)
            y += itemSpacing;
        first = false;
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
            const QRect bounds = metrics.boundingRect(QRect(0, 0, contentWidth, 100000), textFlags, line.text);
            const int height = std::max(bounds.height(), metrics.height());
            if (paint) {
                painter->setFont(detailFont(line.style));
                painter->setPen(detailColor(line.style, palette()));
                painter->drawText(QRect(left, y, contentWidth, height), textFlags, line.text);
            }
            y += height;
        }
    }
    return paint ? y - padding : y;
}

void ProviderDetailsView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    layoutHeight(true, &painter);
}
