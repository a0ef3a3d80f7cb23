/*
 * Draws a history chart's value grid, date ticks and labels, and its marks, mapping every value
 * through the HistoryPlotGeometry it is given. plotFrame() sizes the margins from the same axis
 * font and constants that the paint functions then use to place labels there, so the labels land
 * in the room that was reserved for them. paintDateAxis() places its labels through dateLabels(),
 * which is also open to other callers. Each paint function saves and restores the painter, so its
 * font, pen, clip and render hints stay inside the call.
 */
#include "history_panel/widgets/HistoryChartPainter.h"

#include "look/widgets/PaletteColors.h"
#include "look/widgets/PanelFonts.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cmath>

namespace {

// Point size of every axis label; axisFont(), and through it all of plotFrame()'s margins, depend
// on it.
constexpr int axisFontSize = 11;
// Room between a value label's right end and the plot's left edge; it is also part of the left
// margin.
constexpr double valueLabelGap = 6.0;
// Length of a date tick below the plot; the date labels start below it.
constexpr double tickLength = 4.0;
// Gap between a tick's lower end and the top of its label.
constexpr double dateLabelGap = 2.0;
// A date label starts this far right of its tick.
constexpr double dateLabelInset = 2.0;
// The least room between two date labels.
constexpr double dateLabelSpacing = 4.0;
// Room kept right of the plot, outside any label.
constexpr double rightMargin = 4.0;
// Width of a value grid line, which paintValueAxis() draws without antialiasing.
constexpr double gridWidth = 0.5;

// A date label's line: as tall as a month's label, whose "月" comes from a
// fallback face with a taller line than the axis font's own.
double dateLabelHeight()
{
    const QFontMetricsF metrics(HistoryChartPainter::axisFont());
    // The large box only keeps the measured text from being cut short; only the height of the
    // result is used.
    const QRectF line
        = metrics.boundingRect(QRectF(0, 0, 1000, 1000), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("12 月"));
    // Whichever is taller wins, so the label row fits both the axis font's line and the fallback
    // glyph's.
    return std::max(metrics.height(), line.height());
}

QPainterPath symbolPath(HistorySymbol symbol, QPointF centre, double side)
{
    QPainterPath path;
    // `side` is the symbol's whole width: a side of 8 gives a diamond whose corners are 4 from the
    // centre, or a circle of radius 4.
    const double half = side / 2.0;
    // Any symbol other than the diamond is drawn as a circle.
    if (symbol == HistorySymbol::diamond) {
        path.addPolygon(QPolygonF({centre + QPointF(0, -half), centre + QPointF(half, 0), centre + QPointF(0, half),
                                   centre + QPointF(-half, 0)}));
        path.closeSubpath();
    } else {
        path.addEllipse(centre, half, half);
    }
    return path;
}

} // namespace

QFont HistoryChartPainter::axisFont()
{
    return PanelFonts::font(axisFontSize);
}

QRectF HistoryChartPainter::plotFrame(const QRectF &bounds, const QList<HistoryAxisMark<double>> &yAxis)
{
    const QFontMetricsF metrics(axisFont());
    double labelWidth = 0.0;
    // The left margin fits the widest value label: a widest label of 20.3 points gives ceil(20.3 +
    // 6) = 27.
    for (const auto &mark : yAxis)
        labelWidth = std::max(labelWidth, metrics.horizontalAdvance(mark.label));
    const double left = std::ceil(labelWidth + valueLabelGap);
    // Half a line on top lets the topmost value label, centred on its grid line at the plot's top
    // edge, show whole.
    const double top = std::ceil(metrics.height() / 2.0);
    // The bottom fits the tick, its gap and one label row; all margins are rounded up to whole
    // points.
    const double bottom = std::ceil(tickLength + dateLabelGap + dateLabelHeight());
    return bounds.adjusted(left, top, -rightMargin, -bottom);
}

QPen HistoryChartPainter::pen(const HistoryStroke &stroke, const QColor &color)
{
    // Flat caps and miter joins; the miter limit of 10 lets fairly sharp joins keep pointed
    // corners before they are beveled.
    QPen pen(color, stroke.width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10.0);
    // QPen measures dashes in units of its width, so each length in points is divided by the
    // width: a 4 on, 2 off dash on a 2-point stroke becomes the pattern 2, 1. A zero width would
    // divide by zero, so such a stroke stays solid.
    if (!stroke.dash.isEmpty() && stroke.width > 0.0) {
        QList<qreal> pattern;
        for (const double length : stroke.dash)
            pattern.append(length / stroke.width);
        pen.setDashPattern(pattern);
        pen.setDashOffset(0.0);
    }
    return pen;
}

void HistoryChartPainter::paintValueAxis(QPainter &painter, const HistoryPlotGeometry &geometry,
                                         const QList<HistoryAxisMark<double>> &marks, const QPalette &palette)
{
    const QRectF &frame = geometry.plotFrame();
    const QColor grid = Color::resolved(Tint::secondary().withOpacity(historyGridOpacity), palette);
    const QColor text = Color::resolved(Tint::secondary(), palette);
    const QFontMetricsF metrics(axisFont());
    painter.save();
    painter.setFont(axisFont());
    for (const auto &mark : marks) {
        const double y = geometry.y(mark.value);
        // Grid lines are drawn without antialiasing and labels with it; the hint is switched for
        // each mark because both are drawn in the same loop.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(grid, gridWidth));
        painter.drawLine(QPointF(frame.left(), y), QPointF(frame.right(), y));
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(text);
        // The label box ends valueLabelGap left of the plot, is one point wider than the text's
        // advance and is centred on the grid line's y.
        const QRectF box(frame.left() - valueLabelGap - metrics.horizontalAdvance(mark.label) - 1.0,
                         y - metrics.height() / 2.0, metrics.horizontalAdvance(mark.label) + 1.0, metrics.height());
        painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, mark.label);
    }
    painter.restore();
}

QList<HistoryChartPainter::DateLabel> HistoryChartPainter::dateLabels(const HistoryPlotGeometry &geometry,
                                                                      const QList<HistoryAxisMark<Date>> &marks)
{
    const QRectF &frame = geometry.plotFrame();
    const QFontMetricsF metrics(axisFont());
    const double height = dateLabelHeight();
    QList<DateLabel> labels;
    for (const auto &mark : marks) {
        const double x = geometry.x(mark.value);
        // The half-point slack keeps a tick that lies right on the plot's edge despite rounding.
        if (mark.label.isEmpty() || x < frame.left() - 0.5 || x > frame.right() + 0.5)
            continue;
        // The label's top sits below the tick and its gap, inside the bottom margin plotFrame()
        // reserved.
        QRectF box(x + dateLabelInset, frame.bottom() + tickLength + dateLabelGap,
                   metrics.horizontalAdvance(mark.label) + 1.0, height);
        if (box.right() > frame.right())
            box.moveRight(frame.right());
        // The newest label wins over the one before it.
        while (!labels.isEmpty() && labels.constLast().box.right() + dateLabelSpacing > box.left())
            labels.removeLast();
        // Labels are kept in tick order, so each check only needs the last one kept: a label
        // pushed back to start at 300 drops an earlier one ending at 298, since 298 + 4 > 300.
        labels.append({mark.label, box});
    }
    return labels;
}

void HistoryChartPainter::paintDateAxis(QPainter &painter, const HistoryPlotGeometry &geometry,
                                        const QList<HistoryAxisMark<Date>> &marks, const QPalette &palette)
{
    const QRectF &frame = geometry.plotFrame();
    const QColor tick = Color::resolved(Tint::secondary().withOpacity(historyTickOpacity), palette);
    const QColor text = Color::resolved(Tint::secondary(), palette);
    painter.save();
    painter.setFont(axisFont());
    painter.setPen(QPen(tick, 1.0));
    for (const auto &mark : marks) {
        const double x = geometry.x(mark.value);
        // Ticks get the same slack as the labels, and every tick inside the plot is drawn, even
        // one whose label is empty or left out.
        if (x < frame.left() - 0.5 || x > frame.right() + 0.5)
            continue;
        painter.drawLine(QPointF(x, frame.bottom()), QPointF(x, frame.bottom() + tickLength));
    }
    painter.setPen(text);
    for (const auto &label : dateLabels(geometry, marks))
        painter.drawText(label.box, Qt::AlignLeft | Qt::AlignTop, label.text);
    painter.restore();
}

void HistoryChartPainter::paintMarks(QPainter &painter, const HistoryPlotGeometry &geometry,
                                     const QList<HistoryChartMark> &marks, const QPalette &palette)
{
    const QRectF &frame = geometry.plotFrame();
    const auto resolved = [&palette](const Tint &color) { return Color::resolved(color, palette); };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Marks lie on each other in list order, whatever their kind.
    QPolygonF polyline;
    for (const auto &mark : marks) {
        // A dot at the edge of the plot shows whole; everything else stays inside.
        const bool isPoint = std::holds_alternative<HistoryPointMark>(mark);
        // The clip is set again for each mark, since a point needs it off and the mark before may
        // have turned it on.
        painter.setClipRect(frame);
        painter.setClipping(!isPoint);
        if (const auto *rectangle = std::get_if<HistoryRectMark>(&mark)) {
            // The corners come from fromX with toY and toX with fromY; normalized() gives a
            // positive width and height whichever corner lands top-left.
            const QRectF rect = QRectF(geometry.point(rectangle->fromX, rectangle->toY),
                                       geometry.point(rectangle->toX, rectangle->fromY))
                                    .normalized();
            painter.setPen(Qt::NoPen);
            painter.setBrush(resolved(rectangle->color));
            // A positive corner radius rounds all four corners; zero or less draws a plain
            // rectangle.
            if (rectangle->cornerRadius > 0.0)
                painter.drawRoundedRect(rect, rectangle->cornerRadius, rectangle->cornerRadius);
            else
                painter.drawRect(rect);
        } else if (const auto *rule = std::get_if<HistoryRuleMark>(&mark)) {
            const double x = geometry.x(rule->x);
            painter.setBrush(Qt::NoBrush);
            painter.setPen(pen(rule->stroke, resolved(rule->color)));
            // A rule spans the plot's full height at its x; the clip hides it when x falls outside
            // the plot.
            painter.drawLine(QPointF(x, frame.top()), QPointF(x, frame.bottom()));
        } else if (const auto *line = std::get_if<HistoryLineMark>(&mark)) {
            // The one polygon is cleared and refilled for each line mark, so its storage is reused
            // across marks.
            polyline.clear();
            polyline.reserve(line->points.size());
            for (const auto &point : line->points)
                polyline.append(geometry.point(point.x, point.y));
            painter.setBrush(Qt::NoBrush);
            painter.setPen(pen(line->stroke, resolved(line->color)));
            painter.drawPolyline(polyline);
        } else if (const auto *point = std::get_if<HistoryPointMark>(&mark)) {
            const QPointF centre = geometry.point(point->at.x, point->at.y);
            // Points are not clipped, so one whose centre lies more than half a point outside the
            // plot is skipped instead; one on the edge is drawn whole.
            if (!frame.adjusted(-0.5, -0.5, 0.5, 0.5).contains(centre))
                continue;
            painter.setPen(Qt::NoPen);
            painter.setBrush(resolved(point->color));
            // historySymbolSide() turns the mark's symbol area into the side that symbolPath()
            // takes.
            painter.drawPath(symbolPath(point->symbol, centre, historySymbolSide(point->symbolArea)));
        }
    }
    painter.restore();
}
