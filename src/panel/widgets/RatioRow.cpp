/*
 * Draws one row of the quota panel: a glyph, a capsule bar and a right-aligned percentage, all fed
 * from one RatioRowContent. RatioRow::setContent stores the content and apply hands its remaining
 * share and colour to the glyph and the bar, with RatioRowRules deciding fill fractions, hourglass
 * symbol, value text, tooltip and accessible name. The glyph and the bar compare what they would
 * draw before and after a change and repaint only when that differs. With no remaining value the
 * glyph and the number switch to the secondary tint.
 */
#include "panel/widgets/RatioRow.h"

#include "look/widgets/PaletteColors.h"
#include "look/widgets/PanelFonts.h"
#include "look/widgets/SystemSymbols.h"
#include "look/widgets/TintedText.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace {

// The battery in its 20 × 14 box: a rounded body and the terminal on the right.
constexpr QRectF batteryBody(0.75, 2.25, 16.5, 9.5);
// The terminal sits right of the body, inside the same 20 × 14 box.
constexpr QRectF batteryTerminal(17.75, 5.25, 1.75, 3.5);

} // namespace

RatioGlyph::RatioGlyph(QWidget *parent) : QWidget(parent)
{
    setFixedSize(sizeHint());
    // The pointer passes through to the row below, whose tooltip describes it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RatioGlyph::set(RatioGlyphKind kind, std::optional<double> remaining, Tint color)
{
    // Sameness is judged on what is drawn, the fill fraction for a battery and the symbol for an
    // hourglass, so a value that leaves the picture alone skips the repaint; the new values are
    // stored either way.
    const bool same = kind == m_kind && color == m_color
        && (kind == RatioGlyphKind::battery
                ? RatioRowRules::batteryFillFraction(remaining) == RatioRowRules::batteryFillFraction(m_remaining)
                : RatioRowRules::hourglassSymbol(remaining) == RatioRowRules::hourglassSymbol(m_remaining));
    m_kind = kind;
    m_remaining = remaining;
    m_color = color;
    if (!same)
        update();
}

void RatioGlyph::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = Color::resolved(m_color, palette());
    if (m_kind == RatioGlyphKind::hourglass) {
        SystemSymbols::paint(painter, hourglassSymbol(), QRectF(rect()), 15.0, color);
        return;
    }
    // Centres the 20 × 14 battery in the 22 × 18 widget, an offset of (1, 2).
    painter.translate((width() - 20) / 2.0, (height() - 14) / 2.0);
    painter.setPen(QPen(color, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(batteryBody, 3.0, 3.0);
    QPainterPath terminal;
    terminal.addRoundedRect(batteryTerminal, 0.8, 0.8);
    painter.fillPath(terminal, color);
    // With no fraction only the outline and terminal are drawn.
    if (const auto fraction = RatioRowRules::batteryFillFraction(m_remaining)) {
        // The full battery, shown from the left edge up to the share that is left.
        QPainterPath full;
        full.addRoundedRect(batteryBody.adjusted(2.0, 2.0, -2.0, -2.0), 1.5, 1.5);
        full.addPath(terminal);
        // The clip is 20 × fraction wide: 0.5 gives 10, so the inner body, which starts at 2.75,
        // is filled up to x = 10.
        painter.setClipRect(QRectF(0, 0, 20.0 * *fraction, 14.0));
        painter.fillPath(full, color);
    }
}

QuotaBar::QuotaBar(QWidget *parent) : QWidget(parent)
{
    // A height of 5 makes the corner radius 2.5, a full capsule.
    setFixedHeight(5);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

std::optional<qreal> QuotaBar::fillWidth() const
{
    const auto fraction = RatioRowRules::barFraction(m_remaining);
    // Example: a bar 120 wide with a fraction of 0.25 fills 30; no fraction gives no fill width.
    return fraction ? std::optional<qreal>(width() * *fraction) : std::nullopt;
}

void QuotaBar::set(std::optional<double> remaining, Tint color)
{
    const std::optional<qreal> before = fillWidth();
    const Tint oldColor = m_color;
    m_remaining = remaining;
    m_color = color;
    const std::optional<qreal> after = fillWidth();
    // Changes smaller than a tenth of a point are not worth a repaint.
    const bool moved = before.has_value() != after.has_value() || (after && std::abs(*after - *before) >= 0.1);
    if (moved || !(oldColor == color))
        update();
}

void QuotaBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The whole capsule is first drawn as a 9% track, then the fill over it.
    const qreal radius = height() / 2.0;
    QColor track = Color::label(palette());
    track.setAlphaF(0.09f);
    painter.setBrush(track);
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    if (const auto fill = fillWidth(); fill && *fill > 0) {
        painter.setBrush(Color::resolved(m_color, palette()));
        // The horizontal radius is capped at half the fill, so a fill of 3 rounds with 1.5 and
        // stays a valid shape.
        painter.drawRoundedRect(QRectF(0, 0, *fill, height()), std::min(radius, *fill / 2.0), radius);
    }
}

RatioRow::RatioRow(QWidget *parent)
    : QWidget(parent), m_glyph(new RatioGlyph(this)), m_bar(new QuotaBar(this)), m_value(new TintedText(this))
{
    setFixedHeight(18);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    layout->addWidget(m_glyph, 0, Qt::AlignVCenter);
    layout->addWidget(m_bar, 1, Qt::AlignVCenter);
    m_value->setTextFont(PanelFonts::font(15, QFont::DemiBold));
    m_value->setAlignment(Qt::AlignRight);
    // A fixed 45 × 18 keeps the bar's width steady as the number's digits change.
    m_value->setFixedSize(45, 18);
    layout->addWidget(m_value, 0, Qt::AlignVCenter);
    // A fresh row gets its texts and tooltip from the default content before any setContent.
    apply();
}

QString RatioRow::tooltip() const
{
    // A tooltip given in the content wins over the one RatioRowRules builds.
    return m_content.tooltip.value_or(
        RatioRowRules::tooltip(m_content.kind, m_content.label, m_content.remaining, m_content.unavailable));
}

QString RatioRow::valueText() const
{
    return RatioRowRules::valueText(m_content.remaining);
}

void RatioRow::setContent(const RatioRowContent &content)
{
    if (content == m_content)
        return;
    m_content = content;
    apply();
}

void RatioRow::apply()
{
    const RatioRowContent &content = m_content;
    // The glyph and the number take the derived tint; the bar is always given the content colour.
    const Tint tint = content.remaining ? content.color : Tint::secondary();
    m_glyph->set(content.kind, content.remaining, tint);
    m_bar->set(content.remaining, content.color);
    m_value->setText(valueText());
    m_value->setTint(tint);
    setToolTip(tooltip());
    // The same rule holds here: a given label wins over the built one.
    setAccessibleName(content.accessibilityLabel.value_or(
        RatioRowRules::accessibilityLabel(content.label, content.remaining, content.unavailable)));
}
