#pragma once

#include <QWidget>

class HistoryPanelModel;
class HistoryPanelValues;
class SegmentedPicker;
class TextButton;
class TintedText;

// Under the filter bar: the picker of the four time scales (日, 周, 月, 年),
// then the visible range's title and the "现在" button that returns to the
// present. There are no previous and next buttons: scrolling the chart moves
// through time.
class HistoryDateNavigation final : public QWidget
{
    Q_OBJECT

public:
    explicit HistoryDateNavigation(HistoryPanelModel *model, QWidget *parent = nullptr);

    void setValues(const HistoryPanelValues &values);

    SegmentedPicker *scalePicker() const { return m_scalePicker; }
    TintedText *rangeTitle() const { return m_rangeTitle; }
    TextButton *presentButton() const { return m_presentButton; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitRangeTitle();

    SegmentedPicker *m_scalePicker;
    TintedText *m_rangeTitle;
    TextButton *m_presentButton;
};
