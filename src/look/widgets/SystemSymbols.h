#pragma once

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QRectF>
#include <QStringView>

class QPainter;

// The symbols of the window controls and panel buttons, drawn as strokes
// (with a filled area where a symbol has one, such as an hourglass's sand)
// so they look the same on every desktop, icon theme or none. Each is named
// after the symbol it stands for ("xmark", "arrow.clockwise", "globe", ...).
namespace SystemSymbols {

// Whether a symbol of that name can be drawn.
bool has(QStringView name);

// The symbol's centre line in a square of side `pointSize` centred in
// `rect`; empty for an unknown name.
QPainterPath path(QStringView name, const QRectF &rect, qreal pointSize);

// Draws the symbol in `color` with the weight of a medium text of `pointSize`.
void paint(QPainter &painter, QStringView name, const QRectF &rect, qreal pointSize, const QColor &color);
// The same with the weight of a text of that weight: light strokes thinner, semibold thicker.
void paint(QPainter &painter, QStringView name, const QRectF &rect, qreal pointSize, const QColor &color,
           QFont::Weight weight);
// The line width of a symbol of that size and weight.
qreal strokeWidth(qreal pointSize, QFont::Weight weight);

} // namespace SystemSymbols
