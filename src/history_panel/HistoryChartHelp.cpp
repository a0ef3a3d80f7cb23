#include "history_panel/HistoryChartHelp.h"

#include "history_panel/HistoryLineChart.h"

#include <algorithm>

QPointF HistoryChartHelp::placement(const Scene &scene, QSizeF box)
{
    // Across: centred on the pointer, on the chart's width when it fits, always on the screen.
    double left = scene.pointer.x() - box.width() / 2.0;
    if (box.width() <= scene.chart.width())
        left = std::clamp(left, scene.chart.left(), scene.chart.right() - box.width());
    left = std::max(std::min(left, scene.screen.right() - box.width()), scene.screen.left());

    // Above the pointer, the picked mark and the marker band with its diamonds.
    double above = std::min(scene.pointer.y(), scene.plotFrame.bottom() - HistoryLineChart::markerBandHeight);
    if (scene.picked)
        above = std::min(above, scene.picked->top());
    const double top = above - gap - box.height();
    if (top >= scene.screen.top())
        return {left, top};

    // No room above: below everything the pointer may be inspecting, the
    // marker band and the date labels included.
    double below = std::max(scene.chart.bottom(), scene.pointer.y() + pointerSize);
    if (scene.picked)
        below = std::max(below, scene.picked->bottom());
    below += gap;
    if (below + box.height() <= scene.screen.bottom())
        return {left, below};
    return {left, std::max(scene.screen.top(), scene.screen.bottom() - box.height())};
}
