/*
 * Small widgets that the history view is built from: a text label, a symbol that takes no clicks,
 * a symbol button, a hairline divider and a spinner. The label, symbol and button each store a
 * Tint. They resolve it against a palette only when painting or when the palette or parent
 * changes, so a theme switch needs only a repaint. Their setters return early on an equal value,
 * so an unchanged update schedules nothing. The spinner's timer runs only between its show and
 * hide events.
 */
#include "history_panel/widgets/HistoryViewParts.h"

#include "history_panel/widgets/HistoryViewStyle.h"
#include "look/widgets/PaletteColors.h"
#include "look/widgets/SystemSymbols.h"

#include <QApplication>
#include <QEnterEvent>
#include <QPainter>

namespace {

// The separator of the platform: the text colour, faint.
constexpr double separatorAlpha = 0.22;
constexpr int spinnerSteps = 12;
constexpr int spinnerStepMilliseconds = 80;

} // namespace

HistoryTextLabel::HistoryTextLabel(int size, QFont::Weight weight, bool tabularDigits, QWidget *parent) : QLabel(parent)
{
    // Tabular digits keep figures that change in place from shifting their neighbours.
    setFont(HistoryViewStyle::font(size, weight, tabularDigits));
    setTextFormat(Qt::PlainText);
    // Resolved at once; until a parent is set, the application palette serves as the surroundings.
    applyColor();
}

void HistoryTextLabel::setTextColor(const Tint &color)
{
    // An equal tint skips the palette reset and the PaletteChange event that reset would send.
    if (color == m_color)
        return;
    m_color = color;
    applyColor();
}

void HistoryTextLabel::setTextIfChanged(const QString &text)
{
    if (text != this->text())
        setText(text);
}

void HistoryTextLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // ParentChange matters because the colour is resolved from the parent's palette, which a new
    // parent replaces.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        applyColor();
}

void HistoryTextLabel::applyColor()
{
    // setPalette below sends a PaletteChange back into changeEvent; this flag stops that from
    // recursing.
    if (m_applying)
        return;
    // The colour comes from the surroundings: this label's own text role is the result.
    m_applying = true;
    // The own palette is not read because its WindowText is the output, and reading it would feed
    // the result back in.
    const QPalette surroundings = parentWidget() ? parentWidget()->palette() : QApplication::palette();
    const QColor color = Color::resolved(m_color, surroundings);
    // The palette is set only on a real difference, so an unchanged colour sends no palette event.
    if (palette().color(QPalette::WindowText) != color) {
        QPalette own = palette();
        own.setColor(QPalette::WindowText, color);
        setPalette(own);
    }
    m_applying = false;
}

HistorySymbolView::HistorySymbolView(const QString &symbol, int size, QFont::Weight weight, QSize frame,
                                     QWidget *parent)
    : QWidget(parent), m_symbol(symbol), m_size(size), m_weight(weight), m_frame(frame)
{
    setFixedSize(frame);
    // Clicks pass through to the widget underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void HistorySymbolView::setSymbol(const QString &symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

void HistorySymbolView::setColor(const Tint &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void HistorySymbolView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Resolving at each paint picks up the current palette, so a theme change needs no setColor
    // call.
    SystemSymbols::paint(painter, m_symbol, QRectF(rect()), m_size, Color::resolved(m_color, palette()), m_weight);
}

HistorySymbolButton::HistorySymbolButton(const QString &symbol, int size, QSize frame, const QString &help,
                                         QWidget *parent)
    : QAbstractButton(parent), m_symbol(symbol), m_size(size), m_frame(frame)
{
    setFixedSize(frame);
    setToolTip(help);
    setAccessibleName(help);
    // Tab reaches the button, but a click does not give it focus.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::ArrowCursor);
}

void HistorySymbolButton::setColor(const Tint &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void HistorySymbolButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void HistorySymbolButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void HistorySymbolButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor color = Color::resolved(m_color, palette());
    // A press wins over a hover and swaps the tint for the label colour. A hover adds 0.2 alpha,
    // capped at 1: 0.6 becomes 0.8, and 0.9 becomes 1.0.
    if (isDown())
        color = Color::label(palette());
    else if (m_hovered)
        color.setAlphaF(std::min(1.0f, color.alphaF() + 0.2f));
    SystemSymbols::paint(painter, m_symbol, QRectF(rect()), m_size, color);
    if (hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1.0));
        // The half-pixel inset keeps the 1-pixel focus ring inside the widget on whole pixels.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4.0, 4.0);
    }
}

HistoryDivider::HistoryDivider(double opacity, QWidget *parent) : QWidget(parent), m_opacity(opacity)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void HistoryDivider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor color = Color::label(palette());
    // The label colour's alpha is replaced by 0.22 × opacity, so an opacity of 0.5 gives 0.11.
    color.setAlphaF(static_cast<float>(separatorAlpha * m_opacity));
    painter.fillRect(rect(), color);
}

HistorySpinner::HistorySpinner(QWidget *parent) : QWidget(parent)
{
    // The spinner is fixed at its 16 × 16 size hint.
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void HistorySpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer.start(spinnerStepMilliseconds, this);
}

void HistorySpinner::hideEvent(QHideEvent *event)
{
    // m_step is kept while hidden, so the spinner resumes at the same angle on the next show.
    m_timer.stop();
    QWidget::hideEvent(event);
}

void HistorySpinner::timerEvent(QTimerEvent *event)
{
    // Only this widget's own timer advances the step; other timers go to the base class.
    if (event->timerId() != m_timer.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    // The step cycles 0…11, one step every 80 ms.
    m_step = (m_step + 1) % spinnerSteps;
    update();
}

void HistorySpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A 2.5 inset turns 16 × 16 into an 11 × 11 box, leaving room for the 1.8-wide pen.
    const QRectF box = QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5);
    painter.setPen(QPen(Color::secondaryLabel(palette()), 1.8, Qt::SolidLine, Qt::RoundCap));
    // Angles in sixteenths of a degree, clockwise as the steps advance.
    const int start = -m_step * (360 / spinnerSteps) * 16;
    painter.drawArc(box, start, 270 * 16);
}
