/*
 * Draws a few named symbols as stroked line paths. unitPath holds each shape in a unit square,
 * path() scales it into a pointSize square centred in a rectangle, and paint() strokes it with
 * round caps and no fill. An unknown name gives an empty path, which has() reports as missing and
 * which paints nothing.
 */
#include "panel/SystemSymbols.h"

#include <QPainter>
#include <QTransform>
#include <functional>

namespace {

// Each symbol in a unit square, y downward.
QPainterPath unitPath(QStringView name)
{
    QPainterPath path;
    if (name == u"xmark") {
        path.moveTo(0.2, 0.2);
        path.lineTo(0.8, 0.8);
        path.moveTo(0.8, 0.2);
        path.lineTo(0.2, 0.8);
    } else if (name == u"arrow.up.left.and.arrow.down.right") {
        path.moveTo(0.22, 0.22);
        path.lineTo(0.78, 0.78);
        path.moveTo(0.22, 0.55);
        path.lineTo(0.22, 0.22);
        path.lineTo(0.55, 0.22);
        path.moveTo(0.45, 0.78);
        path.lineTo(0.78, 0.78);
        path.lineTo(0.78, 0.45);
    } else if (name == u"arrow.clockwise") {
        // A circle open at the upper right, running clockwise into an arrow head at the top.
        const QRectF circle(0.14, 0.16, 0.72, 0.72);
        // Qt counts positive angles counter-clockwise, so the −310° sweep from 40° runs clockwise
        // and ends at 90°, the top of the circle, where the head points right.
        path.arcMoveTo(circle, 40.0);
        path.arcTo(circle, 40.0, -310.0);
        const QPointF end = path.currentPosition();
        path.moveTo(end + QPointF(-0.16, -0.15));
        path.lineTo(end + QPointF(0.03, 0.0));
        path.lineTo(end + QPointF(-0.16, 0.15));
    }
    return path;
}

} // namespace

namespace SystemSymbols {

bool has(QStringView name)
{
    // A shape exists exactly when unitPath builds a non-empty path for the name.
    return !unitPath(name).isEmpty();
}

QPainterPath path(QStringView name, const QRectF &rect, qreal pointSize)
{
    // The box depends only on the rectangle's centre and pointSize: a 40×20 rectangle at the
    // origin with pointSize 16 gives a 16×16 box at (12, 2).
    const QRectF box(rect.center() - QPointF(pointSize / 2.0, pointSize / 2.0), QSizeF(pointSize, pointSize));
    // Scales unit coordinates by the box size and moves them to its top-left corner.
    return QTransform(box.width(), 0.0, 0.0, box.height(), box.left(), box.top()).map(unitPath(name));
}

void paint(QPainter &painter, QStringView name, const QRectF &rect, qreal pointSize, const QColor &color)
{
    // Saving and restoring leaves the caller's pen, brush and render hints as they were.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke is 12% of the symbol size, 1.92 at pointSize 16.
    QPen pen(color, pointSize * 0.12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path(name, rect, pointSize));
    painter.restore();
}

} // namespace SystemSymbols
