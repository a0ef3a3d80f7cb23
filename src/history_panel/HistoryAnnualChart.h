#pragma once

#include "history_panel/HistoryChartMarks.h"
#include "history_panel/HistoryPanelState.h"
#include "history_panel/HistoryPlotGeometry.h"

// The year scale's chart: one bar per calendar week with data, its height
// the quota used up over the week's resets (it may pass 100 %), reset
// diamonds over the bars; a pointer picks a diamond or the week under it.
namespace HistoryAnnualChart {

// A bar fills the middle 76 % of the visible part of its week.
inline constexpr double barInsetShare = 0.12;
// The diamonds stand at this share of the axis top; the picked one is drawn with this area.
inline constexpr double markerShare = 0.025;
inline constexpr double pickedMarkerArea = 60.0;

struct Content
{
    // Bars, reset diamonds, selected-reset rule.
    QList<HistoryChartMark> marks;
    // The marks as assistive tools read them, in the same order.
    QList<HistoryChartElement> elements;
    // Round steps up to the axis top, with grid lines, on the leading edge.
    QList<HistoryAxisMark<double>> yAxis;
    // One mark per calendar month, "M 月".
    QList<HistoryAxisMark<Date>> xAxis;
    QString accessibilityLabel;
    QString toolTip;
};

Content content(const HistoryPanelValues &values);

// The visible range across, 0 to annualYMaximum up.
HistoryPlotGeometry geometry(const HistoryPanelValues &values, const QRectF &plotFrame);

// The bar of one week clipped to the visible range; nothing for a week without a value.
std::optional<HistoryRectMark> bar(const HistoryAnnualUsage::Week &week, const HistoryDateRange &visibleRange,
                                   Tint accent, bool selected);

HistoryChartPick inspect(QPointF at, const HistoryPlotGeometry &geometry, const HistoryPanelValues &values);

} // namespace HistoryAnnualChart
