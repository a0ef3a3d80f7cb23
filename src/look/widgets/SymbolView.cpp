/*
 * Paints its symbol in the resolved tint and fixed weight, centred in a fixed frame. The setters
 * repaint only when the value actually changes.
 */
#include "look/widgets/SymbolView.h"

#include "look/widgets/PaletteColors.h"
#include "look/widgets/SystemSymbols.h"

#include <QPainter>

SymbolView::SymbolView(const QString &symbol, qreal symbolSize, QFont::Weight weight, QSize frame, QWidget *parent)
    : QWidget(parent), m_symbol(symbol), m_symbolSize(symbolSize), m_weight(weight), m_frame(frame)
{
    setFixedSize(frame);
    // Mouse events pass through to whatever lies underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::setSymbol(const QString &symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

void SymbolView::setTint(Tint tint)
{
    if (tint == m_tint)
        return;
    m_tint = tint;
    update();
}

void SymbolView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The symbol's square is m_symbolSize wide, centred in the frame.
    SystemSymbols::paint(painter, m_symbol, QRectF(rect()), m_symbolSize, Color::resolved(m_tint, palette()), m_weight);
}
