/*
 * Base canvas of the history charts. Subclasses compute their content and pass it whole to
 * setDrawing, which the canvas paints and uses for hit rectangles; mouse moves and left presses go
 * to the subclass's inspect, a left release ends the press in the model, and the tooltip text
 * shows in a HelpBox placed from the pointer, the plot frame and the subclass's pickedMarkRect. An
 * accessibility factory installed on first construction presents each canvas as a Chart whose
 * children are its child widgets followed by one Graphic per element, made lazily and cached by
 * index.
 */
#include "history_panel/widgets/HistoryChartCanvas.h"

#include "history_panel/HistoryChartHelp.h"
#include "history_panel/HistoryPanelModel.h"
#include "history_panel/widgets/HistoryChartPainter.h"
#include "look/widgets/HelpBox.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWheelEvent>

namespace {

// One element of a chart: a mark that assistive tools read, by its index.
// It reads the chart afresh on every call, so it never outlives what it stands for.
class ElementAccessible final : public QAccessibleInterface
{
public:
    // The chart is held by QPointer and the index is checked against the current element list on
    // each call, so a deleted chart or a shorter list makes the element invalid instead of reading
    // past the end.
    ElementAccessible(HistoryChartCanvas *chart, qsizetype index) : m_chart(chart), m_index(index) { }

    bool isValid() const override { return m_chart && m_index < m_chart->elements().size(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_chart ? m_chart->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_chart.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::Graphic; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.readOnly = true;
        state.invisible = !isValid() || !m_chart->isVisible();
        return state;
    }
    QString text(QAccessible::Text kind) const override
    {
        if (!isValid())
            return {};
        const HistoryChartElement &element = m_chart->elements().at(m_index);
        switch (kind) {
        case QAccessible::Name:
            return element.label;
        // Value and Description both read the element's value text.
        case QAccessible::Value:
        case QAccessible::Description:
            return element.value;
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString &) override { }
    QRect rect() const override
    {
        if (!isValid())
            return {};
        // elementRect is in chart coordinates; assistive tools get screen coordinates, so the
        // corner is mapped to global.
        const QRect local = m_chart->elementRect(m_chart->elements().at(m_index)).toAlignedRect();
        return QRect(m_chart->mapToGlobal(local.topLeft()), local.size());
    }

private:
    QPointer<HistoryChartCanvas> m_chart;
    qsizetype m_index;
};

// A chart to assistive tools: its child widgets (the guides' labels), then one element per mark.
class ChartAccessible final : public QAccessibleWidget
{
public:
    explicit ChartAccessible(HistoryChartCanvas *chart) : QAccessibleWidget(chart, QAccessible::Chart) { }
    // Every element interface this chart registered is deleted with it.
    ~ChartAccessible() override
    {
        for (const QAccessible::Id id : std::as_const(m_elements))
            QAccessible::deleteAccessibleInterface(id);
    }

    // Child widgets come first: with 2 of them and 3 elements there are 5 children, and index 4 is
    // element 2.
    int childCount() const override { return widgetChildCount() + static_cast<int>(chart()->elements().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const int widgets = widgetChildCount();
        if (index < widgets)
            return QAccessibleWidget::child(index);
        const int element = index - widgets;
        if (element >= chart()->elements().size())
            return nullptr;
        // One interface per index is registered on first request and reused, so repeated queries
        // return the same object; it survives changes to the element list because it rechecks its
        // index.
        auto known = m_elements.constFind(element);
        if (known == m_elements.cend())
            known = m_elements.insert(
                element, QAccessible::registerAccessibleInterface(new ElementAccessible(chart(), element)));
        return QAccessible::accessibleInterface(*known);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // A cached element whose index now lies past the list reports -1.
        for (auto it = m_elements.cbegin(); it != m_elements.cend(); ++it) {
            if (QAccessible::accessibleInterface(it.value()) == child)
                return it.key() < chart()->elements().size() ? widgetChildCount() + it.key() : -1;
        }
        return QAccessibleWidget::indexOfChild(child);
    }
    QString text(QAccessible::Text kind) const override
    {
        // The chart's summary is its value.
        if (kind == QAccessible::Value)
            return widget()->accessibleDescription();
        return QAccessibleWidget::text(kind);
    }

private:
    // The cast holds because the factory builds this only for HistoryChartCanvas objects.
    HistoryChartCanvas *chart() const { return static_cast<HistoryChartCanvas *>(widget()); }
    int widgetChildCount() const { return QAccessibleWidget::childCount(); }

    mutable QHash<int, QAccessible::Id> m_elements;
};

QAccessibleInterface *chartAccessible(const QString &className, QObject *object)
{
    // Qt offers the factory each class name up an object's hierarchy, so subclasses of
    // HistoryChartCanvas reach this match; anything else returns null and is left to other
    // factories.
    if (className != QLatin1String("HistoryChartCanvas") || !object || !object->isWidgetType())
        return nullptr;
    return new ChartAccessible(static_cast<HistoryChartCanvas *>(object));
}

} // namespace

HistoryChartCanvas::HistoryChartCanvas(HistoryPanelModel *model, QWidget *parent) : QWidget(parent), m_model(model)
{
    // A function-local static runs its initialiser once, so the factory is installed exactly once,
    // on the first chart's construction.
    static const bool accessibleCharts = [] {
        QAccessible::installFactory(&chartAccessible);
        return true;
    }();
    Q_UNUSED(accessibleCharts);
    // Tracking makes plain hovering send mouse moves, so picks follow the pointer without a button
    // held.
    setMouseTracking(true);
    setAttribute(Qt::WA_NoSystemBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QWidget *HistoryChartCanvas::helpBox() const
{
    return m_helpBox;
}

HistoryPanelModel *HistoryChartCanvas::model() const
{
    return m_model.data();
}

// All parts are replaced together and a repaint is scheduled.
void HistoryChartCanvas::setDrawing(Drawing drawing)
{
    m_marks = std::move(drawing.marks);
    m_elements = std::move(drawing.elements);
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

// An element without toY reaches the frame's top and one without fromY its bottom; a vertical rule
// of zero width becomes 8 pixels wide.
QRectF HistoryChartCanvas::elementRect(const HistoryChartElement &element) const
{
    // A point or a rule gets a little room around it to be found by.
    constexpr double reach = 4.0;
    const HistoryPlotGeometry plot = geometry();
    const QRectF &frame = plot.plotFrame();
    const double left = plot.x(element.fromX);
    const double right = plot.x(element.toX);
    const double top = element.toY ? plot.y(*element.toY) : frame.top();
    const double bottom = element.fromY ? plot.y(*element.fromY) : frame.bottom();
    QRectF rect = QRectF(QPointF(left, top), QPointF(right, bottom)).normalized();
    if (rect.width() < 2 * reach)
        rect.adjust(-reach, 0, reach, 0);
    if (rect.height() < 2 * reach)
        rect.adjust(0, -reach, 0, reach);
    return rect;
}

void HistoryChartCanvas::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const HistoryPlotGeometry plot = geometry();
    // A frame with no width or height, as in a tiny widget, draws nothing.
    if (plot.plotFrame().width() <= 0.0 || plot.plotFrame().height() <= 0.0)
        return;
    // Axes first, marks last, so the marks lie on top.
    HistoryChartPainter::paintValueAxis(painter, plot, m_yAxis, palette());
    HistoryChartPainter::paintDateAxis(painter, plot, m_xAxis, palette());
    HistoryChartPainter::paintMarks(painter, plot, m_marks, palette());
}

bool HistoryChartCanvas::event(QEvent *event)
{
    // Tooltip events are taken over and reported handled, so Qt's own tooltip never appears
    // alongside the help box.
    if (event->type() == QEvent::ToolTip) {
        showHelp(static_cast<QHelpEvent *>(event)->pos());
        return true;
    }
    return QWidget::event(event);
}

void HistoryChartCanvas::showHelp(QPoint pointer)
{
    // An empty tooltip hides any shown box instead.
    if (toolTip().isEmpty()) {
        hideHelp();
        return;
    }
    m_helpPointer = pointer;
    // The box is made once, on the first help, as a child of the canvas.
    if (!m_helpBox) {
        m_helpBox = new HelpBox(this);
        m_helpBox->setObjectName(QStringLiteral("chartHelp"));
    }
    if (m_helpBox->text() != toolTip())
        m_helpBox->setText(toolTip());
    // Sized before placing, since placement depends on the box's size.
    m_helpBox->adjustSize();
    placeHelp();
    m_helpBox->show();
}

void HistoryChartCanvas::placeHelp()
{
    if (!m_helpBox)
        return;
    // The screen's free area is turned into canvas coordinates; with no screen, the widget's own
    // rect stretched 10000 pixels up and down is used instead, so only the sides bound the box.
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    const QScreen *where = screen();
    const QRectF screenArea = where ? QRectF(where->availableGeometry().translated(-origin)) : QRectF();
    HistoryChartHelp::Scene scene {QRectF(rect()), plotFrame(), QPointF(m_helpPointer), pickedMarkRect(),
                                   screenArea.isValid() ? screenArea : QRectF(rect()).adjusted(0, -10000, 0, 10000)};
    const QPointF topLeft = HistoryChartHelp::placement(scene, QSizeF(m_helpBox->size()));
    m_helpBox->move(origin + topLeft.toPoint());
}

void HistoryChartCanvas::hideHelp()
{
    if (m_helpBox)
        m_helpBox->hide();
}

// Leaving, hiding and wheel scrolling all hide the box; the last pick stays.
void HistoryChartCanvas::leaveEvent(QEvent *event)
{
    hideHelp();
    QWidget::leaveEvent(event);
}

void HistoryChartCanvas::hideEvent(QHideEvent *event)
{
    hideHelp();
    QWidget::hideEvent(event);
}

void HistoryChartCanvas::wheelEvent(QWheelEvent *event)
{
    hideHelp();
    QWidget::wheelEvent(event);
}

void HistoryChartCanvas::mouseMoveEvent(QMouseEvent *event)
{
    // Hover and drag alike pick; leaving the chart keeps the last pick.
    inspect(event->position());
    // A box already shown follows, clear of the new pick.
    if (m_helpBox && m_helpBox->isVisible()) {
        m_helpPointer = event->position().toPoint();
        placeHelp();
    }
    QWidget::mouseMoveEvent(event);
}

void HistoryChartCanvas::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The flag lets the release end only a press the canvas saw begin.
    m_pressed = true;
    hideHelp();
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
    // The model may be gone; the release is still consumed.
    if (m_model)
        m_model->endPress();
    event->accept();
}
