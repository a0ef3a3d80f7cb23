#pragma once

#include "history_panel/HistoryChartMarks.h"
#include "history_panel/HistoryPanelState.h"
#include "history_panel/HistoryPlotGeometry.h"

#include <QList>
#include <QPointF>
#include <QString>

// The peak-usage line chart of the day, week and month scales: what it draws
// and what a pointer over it picks. The y axis is fixed at 0 to 100.
namespace HistoryLineChart {

// From this many points on, only isolated points keep a dot.
inline constexpr qsizetype denseLineThreshold = 90;
// The reset diamonds sit in this band at the bottom of the plot and are hit this far across.
inline constexpr double markerBandHeight = 25.0;
inline constexpr double markerHitDistance = 9.0;
// The diamonds stand at 3 on the 0 to 100 axis; the picked one is drawn with this area.
inline constexpr double markerY = 3.0;
inline constexpr double pickedMarkerArea = 70.0;
// The picked record's dot.
inline constexpr double selectedPointArea = 60.0;

struct Content
{
    // Future band, pacing guides, present rule, peak line and dots, reset
    // markers, selected-reset rule, selected record.
    QList<HistoryChartMark> marks;
    // The marks as assistive tools read them, in the same order; a line
    // gives one element per point.
    QList<HistoryChartElement> elements;
    // 0 %, 25 %, 50 %, 75 %, 100 % with grid lines, on the leading edge.
    QList<HistoryAxisMark<double>> yAxis;
    // About six ticks without grid lines.
    QList<HistoryAxisMark<Date>> xAxis;
    QString accessibilityLabel;
    QString accessibilityValue;
    QString toolTip;
};

// Everything drawn for the panel's current state; the x domain is the visible range.
Content content(const HistoryPanelValues &values);

// The chart's geometry for a plot frame: the visible range across, 0 to 100 up.
HistoryPlotGeometry geometry(const HistoryPanelValues &values, const QRectF &plotFrame);

// What a pointer at `at` (widget coordinates) picks: a reset diamond in the
// bottom band, else the bucket nearest in time.
HistoryChartPick inspect(QPointF at, const HistoryPlotGeometry &geometry, const HistoryPanelValues &values);

// The reset diamond picked at `at`, if any: the group nearest in time to
// `date`, when its diamond lies within reach across. Shared with the year chart.
std::optional<QUuid> pickResetMarker(QPointF at, Date date, const HistoryPlotGeometry &geometry,
                                     const QList<HistoryPlot::Event> &groups);

// Inside the plot frame, with its right and bottom edges outside.
bool plotContains(const QRectF &frame, QPointF point);

} // namespace HistoryLineChart
