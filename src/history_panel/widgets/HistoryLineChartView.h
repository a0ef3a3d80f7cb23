#pragma once

#include "history_panel/HistoryPanelState.h"
#include "history_panel/widgets/HistoryChartCanvas.h"

#include <QList>
#include <optional>

class HistoryPacingLabel;

// The peak-usage line chart of the day, week and month scales, with the
// pacing guides, the present, the reset diamonds and the picked record; the
// guides' labels stand along the top of the plot and take their own clicks.
class HistoryLineChartView final : public HistoryChartCanvas
{
    Q_OBJECT

public:
    explicit HistoryLineChartView(HistoryPanelModel *model, QWidget *parent = nullptr);

    void setValues(const HistoryPanelValues &values) override;
    QList<HistoryPacingLabel *> pacingLabels() const { return m_labels; }

protected:
    void inspect(QPointF at) override;
    std::optional<QRectF> pickedMarkRect() const override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeLabels();

    std::optional<HistoryPanelValues> m_values;
    QList<HistoryPacingLabel *> m_labels;
};
