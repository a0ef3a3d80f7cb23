#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <optional>

// Where a chart's help box goes, so that it never hides what the pointer
// inspects. All rectangles in the chart's coordinates.
namespace HistoryChartHelp {

// The space kept between the box and what it must not cover.
inline constexpr double gap = 8.0;
// The pointer's arrow hangs this far below and right of its hot spot.
inline constexpr double pointerSize = 20.0;

struct Scene
{
    // The chart widget and its plot area.
    QRectF chart;
    QRectF plotFrame;
    // Where the pointer is, and the mark it picked (a dot, a diamond, a bar), if any.
    QPointF pointer;
    std::optional<QRectF> picked;
    // The screen's free area, in the chart's coordinates.
    QRectF screen;
};

// The box's top-left: above the pointer, the picked mark and the plot's
// marker band (where the reset diamonds sit), centred on the
// pointer and kept on the chart's width when it fits; where the screen has no
// room above, below the whole chart, clear of the marker band and the axis
// labels; as a last resort, inside the screen.
QPointF placement(const Scene &scene, QSizeF box);

} // namespace HistoryChartHelp
