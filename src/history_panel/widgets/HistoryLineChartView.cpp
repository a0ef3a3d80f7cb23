/*
 * Draws the line chart through the shared canvas and keeps a row of clickable pacing labels over
 * it. setValues keeps a copy of the values, hands the chart's marks, elements, axes and texts to
 * the canvas, then places the labels; a resize places them again from the new plot geometry. A
 * label's click and an inspection at a point both go back to the model, and pickedMarkRect finds
 * the square around the picked reset or record.
 */
#include "history_panel/widgets/HistoryLineChartView.h"

#include "history_panel/HistoryLineChart.h"
#include "history_panel/HistoryPacingMarks.h"
#include "history_panel/HistoryPanelModel.h"
#include "history_panel/widgets/HistoryPacingLabel.h"

HistoryLineChartView::HistoryLineChartView(HistoryPanelModel *model, QWidget *parent)
    : HistoryChartCanvas(model, parent)
{
    setObjectName(QStringLiteral("historyLineChart"));
}

void HistoryLineChartView::setValues(const HistoryPanelValues &values)
{
    // A copy is kept because placeLabels and pickedMarkRect read it in later calls, such as a
    // resize, that bring no new values.
    m_values.emplace(values);
    HistoryLineChart::Content content = HistoryLineChart::content(*m_values);
    setAccessibleName(content.accessibilityLabel);
    setAccessibleDescription(content.accessibilityValue);
    if (toolTip() != content.toolTip)
        setToolTip(content.toolTip);
    setDrawing({std::move(content.marks), std::move(content.elements), std::move(content.yAxis),
                std::move(content.xAxis), m_values->visibleRange(), 100.0});
    placeLabels();
}

void HistoryLineChartView::placeLabels()
{
    QList<HistoryPacingMarks::Label> labels;
    // Before any values arrive the list stays empty, so every existing label widget is deleted.
    if (m_values)
        labels = HistoryPacingMarks::labels(m_values->pacingGuides(), geometry(), m_values->visibleRange(),
                                            m_values->timeZone());
    // Widgets are reused by position: surplus ones go from the end, missing ones are created, then
    // each takes the label at its index. With 3 widgets and 1 label, two are deleted and the first
    // is updated.
    while (m_labels.size() > labels.size())
        delete m_labels.takeLast();
    while (m_labels.size() < labels.size()) {
        auto *label = new HistoryPacingLabel(this);
        label->setObjectName(QStringLiteral("pacingLabel"));
        // The widget's label is read at click time, so a reused widget reveals the guide it holds
        // now; the model may be null.
        connect(label, &QAbstractButton::clicked, this, [this, label] {
            if (model())
                model()->revealGuide(label->label().guide);
        });
        label->show();
        m_labels.append(label);
    }
    for (qsizetype i = 0; i < labels.size(); ++i)
        m_labels[i]->setLabel(labels[i]);
}

void HistoryLineChartView::resizeEvent(QResizeEvent *event)
{
    HistoryChartCanvas::resizeEvent(event);
    // The labels' places come from the plot geometry, which follows the widget's size.
    placeLabels();
}

void HistoryLineChartView::inspect(QPointF at)
{
    if (model())
        model()->inspectLineChart(at, geometry());
}

std::optional<QRectF> HistoryLineChartView::pickedMarkRect() const
{
    if (!m_values)
        return std::nullopt;
    const HistoryPlotGeometry plot = geometry();
    const auto around = [](QPointF centre, double symbolArea) {
        const double half = historySymbolSide(symbolArea) / 2.0;
        return QRectF(centre - QPointF(half, half), centre + QPointF(half, half));
    };
    // A picked reset wins over a picked record; its mark sits at the reset's observed time, at the
    // chart's fixed marker height.
    if (const auto event = m_values->selectedEvent())
        return around(plot.point(event->primary().observedAt, HistoryLineChart::markerY),
                      HistoryLineChart::pickedMarkerArea);
    // The record is looked up by id among the cached plot's points; if none matches, there is no
    // rectangle.
    if (const auto record = m_values->selected()) {
        for (const auto &point : m_values->state().cachedPlot.points) {
            if (point.record.id == record->id)
                return around(plot.point(point.date, record->peakUsedPercent), HistoryLineChart::selectedPointArea);
        }
    }
    return std::nullopt;
}
