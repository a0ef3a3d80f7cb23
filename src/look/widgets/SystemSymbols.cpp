/*
 * Builds each named symbol as painter paths in a unit square with y pointing down, then maps them
 * into a square of the requested point size centred in the target rectangle. unitSymbol rebuilds
 * the paths on every call to has, path or paint. An unknown name gives empty paths, so has reports
 * false and paint draws nothing. The fill is painted first, then the strokes, with round caps and
 * joins at a width set by the font weight.
 */
#include "look/widgets/SystemSymbols.h"

#include <QPainter>
#include <QTransform>
#include <cmath>
#include <numbers>

namespace {

// A dot: a round cap on a line too short to see. A stroker drops lines of no length at all.
void addDot(QPainterPath &path, QPointF at)
{
    path.moveTo(at);
    // 0.001 of the unit square is a tiny fraction of a pixel at icon sizes, while the round cap
    // makes a dot as wide as the stroke.
    path.lineTo(at + QPointF(0.0, 0.001));
}

// A symbol in a unit square, y downward: lines to stroke and areas to fill.
struct UnitSymbol
{
    QPainterPath stroke;
    QPainterPath fill;
};

void arrowAround(QPainterPath &path, bool clockwise)
{
    // A circle open at the upper right (left when mirrored), running into an arrow head at the top.
    const QRectF circle(0.14, 0.16, 0.72, 0.72);
    QPainterPath arrow;
    // Arc angles run counter-clockwise from three o'clock. Sweeping −310° from 40° ends at 90°,
    // the top, which leaves the gap from 40° to 90°.
    arrow.arcMoveTo(circle, 40.0);
    arrow.arcTo(circle, 40.0, -310.0);
    const QPointF end = arrow.currentPosition();
    // The head is a chevron whose tip lies 0.03 to the right of the arc's end.
    arrow.moveTo(end + QPointF(-0.16, -0.15));
    arrow.lineTo(end + QPointF(0.03, 0.0));
    arrow.lineTo(end + QPointF(-0.16, 0.15));
    // The mirror x → 1 − x makes the arrow run anticlockwise within the same unit square.
    path.addPath(clockwise ? arrow : QTransform(-1, 0, 0, 1, 1, 0).map(arrow));
}

// A negative filledHalf fills the top bulb, a positive one the bottom bulb, and zero leaves the
// glass empty.
void hourglass(UnitSymbol &symbol, int filledHalf)
{
    QPainterPath &p = symbol.stroke;
    p.moveTo(0.24, 0.1);
    p.lineTo(0.76, 0.1);
    p.moveTo(0.24, 0.9);
    p.lineTo(0.76, 0.9);
    p.moveTo(0.3, 0.1);
    p.cubicTo(0.3, 0.38, 0.46, 0.42, 0.46, 0.5);
    p.cubicTo(0.46, 0.58, 0.3, 0.62, 0.3, 0.9);
    p.moveTo(0.7, 0.1);
    p.cubicTo(0.7, 0.38, 0.54, 0.42, 0.54, 0.5);
    p.cubicTo(0.54, 0.58, 0.7, 0.62, 0.7, 0.9);
    // The sand: a wedge in the upper bulb, or a heap in the lower one.
    if (filledHalf < 0) {
        symbol.fill.moveTo(0.33, 0.2);
        symbol.fill.lineTo(0.67, 0.2);
        symbol.fill.cubicTo(0.64, 0.37, 0.53, 0.41, 0.5, 0.47);
        symbol.fill.cubicTo(0.47, 0.41, 0.36, 0.37, 0.33, 0.2);
    } else if (filledHalf > 0) {
        symbol.fill.moveTo(0.5, 0.56);
        symbol.fill.cubicTo(0.56, 0.64, 0.66, 0.7, 0.67, 0.84);
        symbol.fill.lineTo(0.33, 0.84);
        symbol.fill.cubicTo(0.34, 0.7, 0.44, 0.64, 0.5, 0.56);
    }
}

UnitSymbol unitSymbol(QStringView name)
{
    UnitSymbol symbol;
    QPainterPath &path = symbol.stroke;
    // Names are compared exactly, and only the first matching branch builds paths.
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
        arrowAround(path, true);
    } else if (name == u"arrow.counterclockwise") {
        arrowAround(path, false);
    } else if (name == u"arrow.right") {
        path.moveTo(0.16, 0.5);
        path.lineTo(0.84, 0.5);
        path.moveTo(0.56, 0.24);
        path.lineTo(0.84, 0.5);
        path.lineTo(0.56, 0.76);
    } else if (name == u"globe") {
        path.addEllipse(QRectF(0.1, 0.1, 0.8, 0.8));
        path.addEllipse(QRectF(0.32, 0.1, 0.36, 0.8));
        path.moveTo(0.1, 0.5);
        path.lineTo(0.9, 0.5);
        path.moveTo(0.18, 0.29);
        path.lineTo(0.82, 0.29);
        path.moveTo(0.18, 0.71);
        path.lineTo(0.82, 0.71);
    } else if (name == u"gearshape") {
        // Eight teeth around a ring, with the axle hole in the middle.
        constexpr int teeth = 8;
        const QPointF centre(0.5, 0.5);
        // Builds thirty-two points π/16 apart, starting half a step below zero. In each group of
        // four, the first two lie at radius 0.42 (a tooth's top) and the next two at 0.32 (the gap
        // between teeth). E.g. i = 0 and 1 lie at −π/32 and π/32, forming a tooth centred on three
        // o'clock.
        for (int i = 0; i < teeth * 4; ++i) {
            const double angle = (i - 0.5) * std::numbers::pi / (teeth * 2);
            const double radius = (i % 4 == 0 || i % 4 == 1) ? 0.42 : 0.32;
            const QPointF point = centre + QPointF(std::cos(angle), std::sin(angle)) * radius;
            i == 0 ? path.moveTo(point) : path.lineTo(point);
        }
        // The axle hole is a separate subpath, so it is stroked as its own ring.
        path.closeSubpath();
        path.addEllipse(centre, 0.13, 0.13);
    } else if (name == u"link") {
        // Two overlapping rounded bars are turned −45° about the centre; with y pointing down,
        // this tilts them up to the right.
        const QTransform turn = QTransform().translate(0.5, 0.5).rotate(-45).translate(-0.5, -0.5);
        QPainterPath links;
        links.addRoundedRect(QRectF(0.06, 0.38, 0.5, 0.24), 0.12, 0.12);
        links.addRoundedRect(QRectF(0.44, 0.38, 0.5, 0.24), 0.12, 0.12);
        path.addPath(turn.map(links));
    } else if (name == u"person.crop.circle") {
        path.addEllipse(QRectF(0.08, 0.08, 0.84, 0.84));
        path.addEllipse(QRectF(0.37, 0.24, 0.26, 0.26));
        path.moveTo(0.24, 0.8);
        path.cubicTo(0.28, 0.6, 0.72, 0.6, 0.76, 0.8);
    } else if (name == u"chart.xyaxis.line") {
        path.moveTo(0.12, 0.1);
        path.lineTo(0.12, 0.88);
        path.lineTo(0.9, 0.88);
        path.moveTo(0.24, 0.7);
        path.lineTo(0.42, 0.46);
        path.lineTo(0.58, 0.6);
        path.lineTo(0.86, 0.22);
    } else if (name == u"pause.circle") {
        path.addEllipse(QRectF(0.08, 0.08, 0.84, 0.84));
        path.moveTo(0.41, 0.33);
        path.lineTo(0.41, 0.67);
        path.moveTo(0.59, 0.33);
        path.lineTo(0.59, 0.67);
    } else if (name == u"info.circle") {
        path.addEllipse(QRectF(0.08, 0.08, 0.84, 0.84));
        addDot(path, QPointF(0.5, 0.3));
        path.moveTo(0.5, 0.45);
        path.lineTo(0.5, 0.72);
    } else if (name == u"exclamationmark.circle") {
        path.addEllipse(QRectF(0.08, 0.08, 0.84, 0.84));
        path.moveTo(0.5, 0.26);
        path.lineTo(0.5, 0.55);
        addDot(path, QPointF(0.5, 0.71));
    } else if (name == u"clock.arrow.circlepath") {
        // A circle open at the lower left, its end running anticlockwise into an arrow head, around clock hands.
        const QRectF circle(0.12, 0.12, 0.76, 0.76);
        // The arc runs anticlockwise from 200° through 300° to 140°, so the gap spans the 60°
        // between 140° and 200°.
        path.arcMoveTo(circle, 200.0);
        path.arcTo(circle, 200.0, 300.0);
        // Percent 0 is the arc's start at 200°, the point the arrow head is built around.
        const QPointF start = path.pointAtPercent(0.0);
        path.moveTo(start + QPointF(-0.13, -0.1));
        path.lineTo(start);
        path.lineTo(start + QPointF(0.12, -0.1));
        path.moveTo(0.5, 0.3);
        path.lineTo(0.5, 0.5);
        path.lineTo(0.64, 0.6);
    } else if (name == u"trash") {
        path.moveTo(0.16, 0.24);
        path.lineTo(0.84, 0.24);
        path.moveTo(0.38, 0.24);
        path.lineTo(0.4, 0.12);
        path.lineTo(0.6, 0.12);
        path.lineTo(0.62, 0.24);
        path.moveTo(0.24, 0.24);
        path.lineTo(0.29, 0.9);
        path.lineTo(0.71, 0.9);
        path.lineTo(0.76, 0.24);
        path.moveTo(0.42, 0.38);
        path.lineTo(0.43, 0.76);
        path.moveTo(0.58, 0.38);
        path.lineTo(0.57, 0.76);
    } else if (name == u"hourglass") {
        hourglass(symbol, 0);
    } else if (name == u"hourglass.tophalf.filled") {
        hourglass(symbol, -1);
    } else if (name == u"hourglass.bottomhalf.filled") {
        hourglass(symbol, 1);
    }
    return symbol;
}

QTransform unitToBox(const QRectF &rect, qreal pointSize)
{
    // Example: a 24 × 24 rect at the origin with pointSize 16 gives a box at (4, 4) of side 16, so
    // unit (0.5, 0.5) maps to (12, 12).
    const QRectF box(rect.center() - QPointF(pointSize / 2.0, pointSize / 2.0), QSizeF(pointSize, pointSize));
    return QTransform(box.width(), 0.0, 0.0, box.height(), box.left(), box.top());
}

} // namespace

namespace SystemSymbols {

bool has(QStringView name)
{
    // Only the stroke is checked: every symbol built above has one, while the fill is optional.
    return !unitSymbol(name).stroke.isEmpty();
}

QPainterPath path(QStringView name, const QRectF &rect, qreal pointSize)
{
    return unitToBox(rect, pointSize).map(unitSymbol(name).stroke);
}

void paint(QPainter &painter, QStringView name, const QRectF &rect, qreal pointSize, const QColor &color)
{
    paint(painter, name, rect, pointSize, color, QFont::Medium);
}

qreal strokeWidth(qreal pointSize, QFont::Weight weight)
{
    // Example: a 16-point symbol strokes 1.04 px when light, 1.44 normal, 1.92 medium and 2.24 for
    // any heavier weight.
    if (weight <= QFont::Light)
        return pointSize * 0.065;
    if (weight <= QFont::Normal)
        return pointSize * 0.09;
    if (weight <= QFont::Medium)
        return pointSize * 0.12;
    return pointSize * 0.14;
}

void paint(QPainter &painter, QStringView name, const QRectF &rect, qreal pointSize, const QColor &color,
           QFont::Weight weight)
{
    const UnitSymbol symbol = unitSymbol(name);
    const QTransform transform = unitToBox(rect, pointSize);
    // save and restore leave the caller's pen, brush and antialiasing as they were.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The fill goes first so the stroke draws over its edges.
    if (!symbol.fill.isEmpty())
        painter.fillPath(transform.map(symbol.fill), color);
    QPen pen(color, strokeWidth(pointSize, weight), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(transform.map(symbol.stroke));
    painter.restore();
}

} // namespace SystemSymbols
