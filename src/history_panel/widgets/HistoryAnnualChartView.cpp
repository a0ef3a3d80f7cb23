#include "history_panel/widgets/HistoryAnnualChartView.h"

#include "history_panel/HistoryAnnualChart.h"
#include "history_panel/HistoryPanelModel.h"

HistoryAnnualChartView::HistoryAnnualChartView(HistoryPanelModel *model, QWidget *parent)
    : HistoryChartCanvas(model, parent)
{
    setObjectName(QStringLiteral("historyAnnualChart"));
}

void HistoryAnnualChartView::setValues(const HistoryPanelValues &values)
{
    HistoryAnnualChart::Content content = HistoryAnnualChart::content(values);
    setAccessibleName(content.accessibilityLabel);
    if (toolTip() != content.toolTip)
        setToolTip(content.toolTip);
    setDrawing({std::move(content.marks), std::move(content.yAxis), std::move(content.xAxis), values.visibleRange(),
                values.annualYMaximum()});
}

void HistoryAnnualChartView::inspect(QPointF at)
{
    if (model())
        model()->inspectAnnualChart(at, geometry());
}
