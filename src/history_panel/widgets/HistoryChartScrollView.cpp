#include "history_panel/widgets/HistoryChartScrollView.h"

#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace {

// A wheel reports eighths of a degree, 120 to a line.
constexpr double angleUnitsPerLine = 120.0;

} // namespace

HistoryChartScrollView::HistoryChartScrollView(QWidget *parent) : QAbstractScrollArea(parent), m_scroller(Date::now())
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_NoSystemBackground);
}

void HistoryChartScrollView::setContent(QWidget *content, int topInset)
{
    m_topInset = topInset;
    if (content != m_content) {
        if (m_content)
            m_content->hide();
        m_content = content;
        if (content) {
            if (content->parentWidget() != viewport())
                content->setParent(viewport());
            content->show();
        }
    }
    placeContent();
}

void HistoryChartScrollView::placeContent()
{
    if (!m_content)
        return;
    const QRect target = viewport()->rect().adjusted(0, m_topInset, 0, 0);
    if (m_content->geometry() != target)
        m_content->setGeometry(target);
}

void HistoryChartScrollView::configure(Date earliest, Date latest, double duration, Date end)
{
    m_scroller.configure(earliest, latest, duration, end);
    arrange();
}

void HistoryChartScrollView::arrange()
{
    if (m_isConfiguring)
        return;
    m_isConfiguring = true;
    // Showing or hiding the scroll bar changes the viewport's height only, never its width.
    if (const auto arrangement = m_scroller.arrange(QSizeF(viewport()->size()))) {
        // The document is at most HistoryChartScroller::maximumDocumentWidth
        // wide, well inside the scroll bar's integer range.
        const double viewportWidth = viewport()->width();
        const double farRight = arrangement->documentWidth - viewportWidth;
        const int maximum = std::max(0, static_cast<int>(std::ceil(farRight - 0.5)));
        QScrollBar *bar = horizontalScrollBar();
        bar->setPageStep(viewport()->width());
        bar->setSingleStep(12);
        bar->setRange(0, maximum);
        // The bar holds whole points: the far right is its maximum, whatever the fraction.
        const int value = arrangement->offset >= farRight
            ? maximum
            : std::clamp(static_cast<int>(std::lround(arrangement->offset)), 0, maximum);
        bar->setValue(value);
    }
    placeContent();
    m_isConfiguring = false;
}

void HistoryChartScrollView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The right-edge date stays; the scale follows the new width.
    arrange();
}

void HistoryChartScrollView::scrollContentsBy(int, int)
{
    // The viewport never moves: the chart is redrawn for the new span instead.
    if (m_isConfiguring)
        return;
    const QScrollBar *bar = horizontalScrollBar();
    const double viewportWidth = viewport()->width();
    // The bar's maximum stands for the document's exact far right.
    const double offset = bar->value() >= bar->maximum() ? m_scroller.documentWidth() - viewportWidth : bar->value();
    if (const auto end = m_scroller.scrolled(offset, viewportWidth))
        emit visibleEndChanged(*end);
}

void HistoryChartScrollView::wheelEvent(QWheelEvent *event)
{
    const bool precise = !event->pixelDelta().isNull();
    const QPointF delta = precise ? QPointF(event->pixelDelta()) : QPointF(event->angleDelta()) / angleUnitsPerLine;
    QScrollBar *bar = horizontalScrollBar();
    const double documentWidth = m_scroller.documentWidth();
    const auto offset = HistoryChartScroller::wheelOffset(delta.x(), delta.y(), precise, bar->value(), documentWidth,
                                                          viewport()->width());
    if (!offset) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    bar->setValue(static_cast<int>(std::lround(*offset)));
    event->accept();
}
