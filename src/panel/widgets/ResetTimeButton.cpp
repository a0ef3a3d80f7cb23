/*
 * Shows one window's reset as two lines, the date in the content colour and the countdown in the
 * secondary colour, and toggles a bubble with the title and description on each click. setContent
 * runs on every input and clock tick: it reuses the date text while timestamp and zone stay the
 * same, recomputes the countdown, and repaints, retitles or refills the bubble only for what
 * changed. The bubble's two text widgets exist only while it is open, and a non-null
 * m_popoverTitle is how updatePopover knows it is.
 */
#include "panel/widgets/ResetTimeButton.h"

#include "look/widgets/PaletteColors.h"
#include "look/widgets/PanelFonts.h"
#include "look/widgets/Popover.h"
#include "look/widgets/TintedText.h"
#include "panel/PanelTexts.h"

#include <QPainter>
#include <QVBoxLayout>

ResetTimeButton::ResetTimeButton(QWidget *parent) : QAbstractButton(parent), m_details(new PopoverSlot(this))
{
    // A click elsewhere or Escape shuts the bubble, and the flag with it.
    connect(m_details, &PopoverSlot::closed, this, [this] { m_popoverTitle = m_popoverBody = nullptr; });
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Height is fixed from the hint; width grows with the column.
    setFixedHeight(sizeHint().height());
    connect(this, &QAbstractButton::clicked, this, [this] { setShowsDetails(!showsDetails()); });
    // Starts with empty content and the current time, so the date line shows the no-timestamp text
    // and the tooltip is set once.
    setContent(ResetButtonContent(), Date::now());
}

void ResetTimeButton::setContent(const ResetButtonContent &content, Date now, const QTimeZone &timeZone)
{
    // The date line changes only with the reset time or the zone, not with the clock.
    const bool sameDate = content.timestamp == m_content.timestamp && timeZone == m_timeZone && !m_dateText.isEmpty();
    // The empty-text check forces the first call to compute; with no timestamp a fixed placeholder
    // text is shown.
    const QString dateText = sameDate ? m_dateText
        : content.timestamp           ? PanelTexts::dateLabel(*content.timestamp, timeZone)
                                      : QStringLiteral("待定");
    m_timeZone = timeZone;
    // The countdown is recomputed on every call, since it moves with the clock.
    const QString countdownText = resetCountdown(content.timestamp, now);
    const bool repaint
        = dateText != m_dateText || countdownText != m_countdownText || !(content.color == m_content.color);
    // An empty tooltip also counts as changed, so the first call always sets tooltip and
    // accessible name.
    const bool described = content.description != m_content.description || content.title != m_content.title
        || content.slotLabel != m_content.slotLabel || toolTip().isEmpty();
    m_content = content;
    m_dateText = dateText;
    m_countdownText = countdownText;
    if (described) {
        setToolTip(content.description);
        setAccessibleName(content.slotLabel + QStringLiteral("；") + content.title + QStringLiteral("；")
                          + content.description);
        updatePopover();
    }
    if (repaint)
        update();
}

void ResetTimeButton::setShowsDetails(bool shows)
{
    if (shows == showsDetails())
        return;
    if (!shows) {
        m_details->close();
        return;
    }
    auto *body = new QWidget;
    // The body is 352 wide: 320 for the text and 16 of margin on each side.
    body->setFixedWidth(320 + 2 * 16);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);
    // Fresh texts on each opening; the closed connection clears both pointers when the bubble
    // shuts.
    m_popoverTitle = new TintedText(QString(), PanelFonts::font(15, QFont::DemiBold), Tint::primary());
    m_popoverBody = new TintedText(QString(), PanelFonts::font(14), Tint::primary());
    m_popoverBody->setWordWrap(true);
    layout->addWidget(m_popoverTitle);
    layout->addWidget(m_popoverBody);
    // Texts first: the bubble is placed at the size they give it.
    updatePopover();
    m_details->open(body, this);
}

void ResetTimeButton::updatePopover()
{
    // With the bubble closed there is nothing to fill.
    if (!m_popoverTitle)
        return;
    m_popoverTitle->setText(m_content.title);
    m_popoverBody->setText(m_content.description);
}

void ResetTimeButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    static const QFont dateFont = PanelFonts::font(14, QFont::Medium);
    static const QFont countdownFont = PanelFonts::font(13, QFont::Medium);
    const QRect dateLine(0, 0, width(), 18);
    // The date takes 0 to 18 and the countdown 24 to 42, leaving a gap of 6.
    const QRect countdownLine(0, 24, width(), 18);
    painter.setFont(dateFont);
    painter.setPen(Color::resolved(m_content.color, palette()));
    painter.drawText(dateLine, Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(m_dateText, Qt::ElideRight, width()));
    painter.setFont(countdownFont);
    painter.setPen(Color::secondaryLabel(palette()));
    painter.drawText(countdownLine, Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(m_countdownText, Qt::ElideRight, width()));
}
