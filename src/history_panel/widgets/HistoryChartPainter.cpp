#include "history_panel/widgets/HistoryChartPainter.h"

#include "look/widgets/PaletteColors.h"
#include "look/widgets/PanelFonts.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cmath>

namespace {

constexpr int axisFontSize = 11;
constexpr double valueLabelGap = 6.0;
constexpr double tickLength = 4.0;
constexpr double dateLabelGap = 2.0;
constexpr double dateLabelInset = 2.0;
constexpr double rightMargin = 4.0;
constexpr double gridWidth = 0.5;

template<typename Mark> void paintEach(const QList<HistoryChartMark> &marks, const auto &paintOne)
{
    for (const auto &mark : marks) {
        if (const auto *one = std::get_if<Mark>(&mark))
            paintOne(*one);
    }
}

QPainterPath symbolPath(HistorySymbol symbol, QPointF centre, double side)
{
    QPainterPath path;
    const double half = side / 2.0;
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
    for (const auto &mark : yAxis)
        labelWidth = std::max(labelWidth, metrics.horizontalAdvance(mark.label));
    const double left = std::ceil(labelWidth + valueLabelGap);
    const double top = std::ceil(metrics.height() / 2.0);
    const double bottom = std::ceil(tickLength + dateLabelGap + metrics.height());
    return bounds.adjusted(left, top, -rightMargin, -bottom);
}

QPen HistoryChartPainter::pen(const HistoryStroke &stroke, const QColor &color)
{
    QPen pen(color, stroke.width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10.0);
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
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(grid, gridWidth));
        painter.drawLine(QPointF(frame.left(), y), QPointF(frame.right(), y));
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(text);
        const QRectF box(frame.left() - valueLabelGap - metrics.horizontalAdvance(mark.label) - 1.0,
                         y - metrics.height() / 2.0, metrics.horizontalAdvance(mark.label) + 1.0, metrics.height());
        painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, mark.label);
    }
    painter.restore();
}

void HistoryChartPainter::paintDateAxis(QPainter &painter, const HistoryPlotGeometry &geometry,
                                        const QList<HistoryAxisMark<Date>> &marks, const QPalette &palette,
                                        const QRectF &bounds)
{
    const QRectF &frame = geometry.plotFrame();
    const QColor tick = Color::resolved(Tint::secondary().withOpacity(historyTickOpacity), palette);
    const QColor text = Color::resolved(Tint::secondary(), palette);
    const QFontMetricsF metrics(axisFont());
    painter.save();
    painter.setFont(axisFont());
    for (const auto &mark : marks) {
        const double x = geometry.x(mark.value);
        if (x < frame.left() - 0.5 || x > frame.right() + 0.5)
            continue;
        painter.setPen(QPen(tick, 1.0));
        painter.drawLine(QPointF(x, frame.bottom()), QPointF(x, frame.bottom() + tickLength));
        if (mark.label.isEmpty())
            continue;
        const QRectF box(x + dateLabelInset, frame.bottom() + tickLength + dateLabelGap,
                         metrics.horizontalAdvance(mark.label) + 1.0, metrics.height());
        if (box.right() > bounds.right())
            continue;
        painter.setPen(text);
        painter.drawText(box, Qt::AlignLeft | Qt::AlignTop, mark.label);
    }
    painter.restore();
}

void HistoryChartPainter::paintMarks(QPainter &painter, const HistoryPlotGeometry &geometry,
                                     const QList<HistoryChartMark> &marks, const QPalette &palette)
{
    const QRectF &frame = geometry.plotFrame();
    const auto resolved = [&palette](const Tint &color) { return Color::resolved(color, palette); };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(frame);

    paintEach<HistoryRectMark>(marks, [&](const HistoryRectMark &mark) {
        const QRectF rect
            = QRectF(geometry.point(mark.fromX, mark.toY), geometry.point(mark.toX, mark.fromY)).normalized();
        painter.setPen(Qt::NoPen);
        painter.setBrush(resolved(mark.color));
        if (mark.cornerRadius > 0.0)
            painter.drawRoundedRect(rect, mark.cornerRadius, mark.cornerRadius);
        else
            painter.drawRect(rect);
    });
    painter.setBrush(Qt::NoBrush);
    paintEach<HistoryRuleMark>(marks, [&](const HistoryRuleMark &mark) {
        const double x = geometry.x(mark.x);
        painter.setPen(pen(mark.stroke, resolved(mark.color)));
        painter.drawLine(QPointF(x, frame.top()), QPointF(x, frame.bottom()));
    });
    QPolygonF polyline;
    paintEach<HistoryLineMark>(marks, [&](const HistoryLineMark &mark) {
        polyline.clear();
        polyline.reserve(mark.points.size());
        for (const auto &point : mark.points)
            polyline.append(geometry.point(point.x, point.y));
        painter.setPen(pen(mark.stroke, resolved(mark.color)));
        painter.drawPolyline(polyline);
    });

    // A dot at the edge of the plot shows whole.
    painter.setClipping(false);
    painter.setPen(Qt::NoPen);
    paintEach<HistoryPointMark>(marks, [&](const HistoryPointMark &mark) {
        const QPointF centre = geometry.point(mark.at.x, mark.at.y);
        if (!frame.adjusted(-0.5, -0.5, 0.5, 0.5).contains(centre))
            return;
        painter.setBrush(resolved(mark.color));
        painter.drawPath(symbolPath(mark.symbol, centre, historySymbolSide(mark.symbolArea)));
    });
    painter.restore();
}
