#pragma once

#include "history_panel/HistoryChartMarks.h"
#include "history_panel/HistoryPlotGeometry.h"

#include <QPointer>
#include <QWidget>
#include <optional>

class HelpBox;
class HistoryPanelModel;
class HistoryPanelValues;

// What the two history charts share: the axes and marks they paint, the plot
// area within the widget, and the pointer, which picks on hover and while
// pressed and opens a picked reset's details when the press ends. The chart
// holds no selection of its own: its picks go to the panel's model.
class HistoryChartCanvas : public QWidget
{
    Q_OBJECT

public:
    // Without a model the chart only draws.
    explicit HistoryChartCanvas(HistoryPanelModel *model, QWidget *parent = nullptr);

    // Redraws for the panel's values.
    virtual void setValues(const HistoryPanelValues &values) = 0;

    // The plot area in this widget's coordinates, inside the axis labels.
    QRectF plotFrame() const;
    // The visible range across the plot, 0 to the axis top up.
    HistoryPlotGeometry geometry() const;
    const QList<HistoryChartMark> &marks() const { return m_marks; }
    // The marks as assistive tools read them: the chart's accessible
    // interface lists one child per element after its child widgets.
    const QList<HistoryChartElement> &elements() const { return m_elements; }
    // Where an element stands, in this widget's coordinates.
    QRectF elementRect(const HistoryChartElement &element) const;

    // The help box the chart shows in place of a tool tip, when it has been asked for.
    QWidget *helpBox() const;

protected:
    struct Drawing
    {
        QList<HistoryChartMark> marks;
        QList<HistoryChartElement> elements;
        QList<HistoryAxisMark<double>> yAxis;
        QList<HistoryAxisMark<Date>> xAxis;
        HistoryDateRange domain;
        double yMaximum = 100.0;
    };

    HistoryPanelModel *model() const;
    void setDrawing(Drawing drawing);
    // A pointer at `at`, hovering or pressed.
    virtual void inspect(QPointF at) = 0;
    // Where the mark that the pointer picked stands (a dot, a diamond, a bar), if any.
    virtual std::optional<QRectF> pickedMarkRect() const = 0;

    bool event(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QPointer<HistoryPanelModel> m_model;
    QList<HistoryChartMark> m_marks;
    QList<HistoryChartElement> m_elements;
    QList<HistoryAxisMark<double>> m_yAxis;
    QList<HistoryAxisMark<Date>> m_xAxis;
    HistoryDateRange m_domain;
    double m_yMaximum = 100.0;
    bool m_pressed = false;
    // Shown at the pointer's request, placed clear of what it inspects.
    QPointer<HelpBox> m_helpBox;
    QPoint m_helpPointer;

    void showHelp(QPoint pointer);
    void placeHelp();
    void hideHelp();
};
