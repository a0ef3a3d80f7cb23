#include "history_panel/widgets/HistoryChartCanvas.h"

#include "history_panel/HistoryPanelModel.h"
#include "history_panel/widgets/HistoryChartPainter.h"

#include <QMouseEvent>
#include <QPainter>

HistoryChartCanvas::HistoryChartCanvas(HistoryPanelModel *model, QWidget *parent) : QWidget(parent), m_model(model)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_NoSystemBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

HistoryPanelModel *HistoryChartCanvas::model() const
{
    return m_model.data();
}

void HistoryChartCanvas::setDrawing(Drawing drawing)
{
    m_marks = std::move(drawing.marks);
    m_yAxis = std::move(drawing.yAxis);
    m_xAxis = std::move(drawing.xAxis);
    m_domain = drawing.domain;
    m_yMaximum = drawing.yMaximum;
    update();
}

QRectF HistoryChartCanvas::plotFrame() const
{
    return HistoryChartPainter::plotFrame(QRectF(rect()), m_yAxis);
}

HistoryPlotGeometry HistoryChartCanvas::geometry() const
{
    return HistoryPlotGeometry(plotFrame(), m_domain, m_yMaximum);
}

void HistoryChartCanvas::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const HistoryPlotGeometry plot = geometry();
    if (plot.plotFrame().width() <= 0.0 || plot.plotFrame().height() <= 0.0)
        return;
    HistoryChartPainter::paintValueAxis(painter, plot, m_yAxis, palette());
    HistoryChartPainter::paintDateAxis(painter, plot, m_xAxis, palette(), QRectF(rect()));
    HistoryChartPainter::paintMarks(painter, plot, m_marks, palette());
}

void HistoryChartCanvas::mouseMoveEvent(QMouseEvent *event)
{
    // Hover and drag alike pick; leaving the chart keeps the last pick.
    inspect(event->position());
    QWidget::mouseMoveEvent(event);
}

void HistoryChartCanvas::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressed = true;
    inspect(event->position());
    event->accept();
}

void HistoryChartCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pressed) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_pressed = false;
    if (m_model)
        m_model->endPress();
    event->accept();
}
