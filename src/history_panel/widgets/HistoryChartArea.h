#pragma once

#include <QWidget>

class HistoryAnnualChartView;
class HistoryChartScrollView;
class HistoryLineChartView;
class HistoryPanelModel;
class HistoryPanelValues;
class SymbolView;
class TintedText;

// The empty-state placeholder, shown while nothing has been recorded at all.
class HistoryChartPlaceholder final : public QWidget
{
    Q_OBJECT

public:
    explicit HistoryChartPlaceholder(QWidget *parent = nullptr);

    void setRecordingEnabled(bool enabled);
    SymbolView *symbol() const { return m_symbol; }
    TintedText *text() const { return m_text; }

private:
    SymbolView *m_symbol;
    TintedText *m_text;
};

// The middle of the panel: the placeholder, or the scrolling chart of the
// scale (the weekly bars on the year scale, the line otherwise) with a notice
// laid over it while the shown window has nothing in view.
class HistoryChartArea final : public QWidget
{
    Q_OBJECT

public:
    explicit HistoryChartArea(HistoryPanelModel *model, QWidget *parent = nullptr);

    void setValues(const HistoryPanelValues &values);

    HistoryChartPlaceholder *placeholder() const { return m_placeholder; }
    HistoryChartScrollView *scrollView() const { return m_scroll; }
    HistoryLineChartView *lineChart() const { return m_lineChart; }
    HistoryAnnualChartView *annualChart() const { return m_annualChart; }
    TintedText *notice() const { return m_notice; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeChildren();

    HistoryChartPlaceholder *m_placeholder;
    HistoryChartScrollView *m_scroll;
    HistoryLineChartView *m_lineChart;
    HistoryAnnualChartView *m_annualChart;
    TintedText *m_notice;
};
