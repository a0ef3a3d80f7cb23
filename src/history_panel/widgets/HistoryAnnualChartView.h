#pragma once

#include "history_panel/HistoryPanelState.h"
#include "history_panel/widgets/HistoryChartCanvas.h"

#include <optional>

// The year scale's chart: a bar per calendar week with its cumulative use,
// the reset diamonds over the bars and the picked reset's rule.
class HistoryAnnualChartView final : public HistoryChartCanvas
{
    Q_OBJECT

public:
    explicit HistoryAnnualChartView(HistoryPanelModel *model, QWidget *parent = nullptr);

    void setValues(const HistoryPanelValues &values) override;

protected:
    void inspect(QPointF at) override;
    std::optional<QRectF> pickedMarkRect() const override;

private:
    std::optional<HistoryPanelValues> m_values;
};
