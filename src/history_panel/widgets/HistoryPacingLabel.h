#pragma once

#include "history_panel/HistoryPacingMarks.h"

#include <QAbstractButton>

// The clickable name of one pacing guide over the line chart: its symbol and
// target time in the guide's colour on a faint rounded ground. A click moves
// the chart to the guide's target (HistoryPanelModel::revealGuide).
class HistoryPacingLabel final : public QAbstractButton
{
    Q_OBJECT

public:
    explicit HistoryPacingLabel(QWidget *parent = nullptr);

    const HistoryPacingMarks::Label &label() const { return m_label; }
    // Takes the label and stands centred on its centre.
    void setLabel(const HistoryPacingMarks::Label &label);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    HistoryPacingMarks::Label m_label;
};
