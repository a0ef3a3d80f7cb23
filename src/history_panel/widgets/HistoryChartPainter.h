#pragma once

#include "history_panel/HistoryChartMarks.h"
#include "history_panel/HistoryPlotGeometry.h"

#include <QFont>
#include <QList>
#include <QPalette>
#include <QRectF>

class QPainter;

// Paints the charts' marks and axes through their geometry, so that what is
// drawn and what a pointer picks agree.
namespace HistoryChartPainter {

// Axis labels: 11 points.
QFont axisFont();

// The plot area inside a chart's bounds: room on the left for the value
// labels, below for the date ticks and labels, and above for half a label.
QRectF plotFrame(const QRectF &bounds, const QList<HistoryAxisMark<double>> &yAxis);

// Grid lines across the plot and their value labels on its left edge.
void paintValueAxis(QPainter &painter, const HistoryPlotGeometry &geometry, const QList<HistoryAxisMark<double>> &marks,
                    const QPalette &palette);

// Ticks under the plot, each label starting at its tick; a label that would
// leave `bounds` is left out.
void paintDateAxis(QPainter &painter, const HistoryPlotGeometry &geometry, const QList<HistoryAxisMark<Date>> &marks,
                   const QPalette &palette, const QRectF &bounds);

// Rectangles, then rules, then lines, then points, each kind in list order.
// All but the points stay inside the plot.
void paintMarks(QPainter &painter, const HistoryPlotGeometry &geometry, const QList<HistoryChartMark> &marks,
                const QPalette &palette);

// The pen of a stroke: butt caps, miter joins, the dash in points.
QPen pen(const HistoryStroke &stroke, const QColor &color);

} // namespace HistoryChartPainter
