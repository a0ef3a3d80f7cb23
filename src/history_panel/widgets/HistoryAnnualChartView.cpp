/*
 * The year-scale chart: setValues keeps the panel values and hands the annual content to the base
 * canvas to draw, inspect sends pointer positions to the model, and pickedMarkRect gives the base
 * canvas the rectangle of the picked reset marker or the selected week for placing its help box.
 */
#include "history_panel/widgets/HistoryAnnualChartView.h"

#include "history_panel/HistoryAnnualChart.h"
#include "history_panel/HistoryChartStyle.h"
#include "history_panel/HistoryPanelModel.h"

HistoryAnnualChartView::HistoryAnnualChartView(HistoryPanelModel *model, QWidget *parent)
    : HistoryChartCanvas(model, parent)
{
    setObjectName(QStringLiteral("historyAnnualChart"));
}

void HistoryAnnualChartView::setValues(const HistoryPanelValues &values)
{
    // Kept for pickedMarkRect, which runs later, during help placement.
    m_values.emplace(values);
    HistoryAnnualChart::Content content = HistoryAnnualChart::content(values);
    setAccessibleName(content.accessibilityLabel);
    if (toolTip() != content.toolTip)
        setToolTip(content.toolTip);
    setDrawing({std::move(content.marks), std::move(content.elements), std::move(content.yAxis),
                std::move(content.xAxis), values.visibleRange(), values.annualYMaximum()});
}

void HistoryAnnualChartView::inspect(QPointF at)
{
    if (model())
        model()->inspectAnnualChart(at, geometry());
}

std::optional<QRectF> HistoryAnnualChartView::pickedMarkRect() const
{
    if (!m_values)
        return std::nullopt;
    const HistoryPlotGeometry plot = geometry();
    // A selected reset event takes precedence over a selected week.
    if (const auto event = m_values->selectedEvent()) {
        // The marker is a square centred at the event's time and at markerShare of the plot's
        // value maximum.
        const double half = historySymbolSide(HistoryAnnualChart::pickedMarkerArea) / 2.0;
        const QPointF centre
            = plot.point(event->primary().observedAt, plot.yMaximum() * HistoryAnnualChart::markerShare);
        return QRectF(centre - QPointF(half, half), centre + QPointF(half, half));
    }
    const auto &state = m_values->state();
    if (!state.selectedWeekID)
        return std::nullopt;
    const Tint accent = HistoryChartStyle::accent(state.provider);
    for (const auto &week : state.cachedAnnualWeeks) {
        if (week.weekStart != *state.selectedWeekID)
            continue;
        // normalized() makes the rectangle valid whichever corner plot.point puts higher.
        if (const auto bar = HistoryAnnualChart::bar(week, m_values->visibleRange(), accent, true))
            return QRectF(plot.point(bar->fromX, bar->toY), plot.point(bar->toX, bar->fromY)).normalized();
        // A week without a bar: its span along the bottom.
        return QRectF(plot.point(std::max(week.weekStart, m_values->visibleRange().start), 0.0),
                      plot.point(std::min(week.weekEnd, m_values->visibleRange().end), 0.0))
            .normalized();
    }
    // A selected week missing from the cached weeks has no rectangle.
    return std::nullopt;
}
