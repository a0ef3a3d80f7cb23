#pragma once

#include "history_panel/HistoryChartMarks.h"
#include "history_panel/HistoryPlotGeometry.h"

#include <QFont>
#include <QList>
#include <QPalette>
#include <QRectF>
#include <QString>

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

// A date label under the plot and the box it is drawn in.
struct DateLabel
{
    QString text;
    QRectF box;
};

// Where the date labels stand: each starts just right of its tick; one that
// would pass the plot's right edge is moved left to end on it, and an earlier
// label that it would then cover is left out. Ticks outside the plot and
// empty labels get none.
QList<DateLabel> dateLabels(const HistoryPlotGeometry &geometry, const QList<HistoryAxisMark<Date>> &marks);

// Ticks under the plot and their labels as dateLabels() places them.
void paintDateAxis(QPainter &painter, const HistoryPlotGeometry &geometry, const QList<HistoryAxisMark<Date>> &marks,
                   const QPalette &palette);

// The marks in list order, later ones on top. All but the points stay
// inside the plot.
void paintMarks(QPainter &painter, const HistoryPlotGeometry &geometry, const QList<HistoryChartMark> &marks,
                const QPalette &palette);

// The pen of a stroke: butt caps, miter joins, the dash in points.
QPen pen(const HistoryStroke &stroke, const QColor &color);

} // namespace HistoryChartPainter
