#pragma once

#include "history_panel/HistoryTimeScale.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

class HistoryPanelModel;
class HistoryPanelValues;
class TintedText;

// One segment of the time-scale picker.
class HistoryScaleSegment final : public QAbstractButton
{
    Q_OBJECT

public:
    HistoryScaleSegment(HistoryTimeScale scale, QWidget *parent = nullptr);

    HistoryTimeScale scale() const { return m_scale; }
    QSize sizeHint() const override { return {52, 22}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    // The panel's scale decides which segment is on, not the click.
    void nextCheckState() override { }

private:
    HistoryTimeScale m_scale;
};

// The segmented control of the four time scales: 日, 周, 月, 年.
class HistoryScalePicker final : public QWidget
{
    Q_OBJECT

public:
    explicit HistoryScalePicker(QWidget *parent = nullptr);

    void setScale(HistoryTimeScale scale);
    const QList<HistoryScaleSegment *> &segments() const { return m_segments; }

signals:
    void scaleChosen(HistoryTimeScale scale);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<HistoryScaleSegment *> m_segments;
};

// Under the filter bar: the time-scale picker, then the visible range's
// title and the "现在" button that returns to the present. There are no
// previous and next buttons: scrolling the chart moves through time.
class HistoryDateNavigation final : public QWidget
{
    Q_OBJECT

public:
    explicit HistoryDateNavigation(HistoryPanelModel *model, QWidget *parent = nullptr);

    void setValues(const HistoryPanelValues &values);

    HistoryScalePicker *scalePicker() const { return m_scalePicker; }
    TintedText *rangeTitle() const { return m_rangeTitle; }
    QAbstractButton *presentButton() const { return m_presentButton; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitRangeTitle();

    HistoryScalePicker *m_scalePicker;
    TintedText *m_rangeTitle;
    QAbstractButton *m_presentButton;
};
