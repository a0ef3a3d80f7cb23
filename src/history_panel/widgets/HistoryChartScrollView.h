#pragma once

#include "history_panel/HistoryChartScroller.h"

#include <QAbstractScrollArea>
#include <QPointer>

// The chart's horizontal scroll container. Its scroll bar stands for the
// whole timeline at one viewport width per visible duration; the chart
// itself always fills the viewport and is redrawn by its owner for the span
// that ends at the date this view reports after the user scrolled.
class HistoryChartScrollView final : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit HistoryChartScrollView(QWidget *parent = nullptr);

    // The chart shown over the viewport, `topInset` points below its top;
    // other charts given before are hidden, not deleted.
    void setContent(QWidget *content, int topInset);
    QWidget *content() const { return m_content; }

    // A new configuration from the owner: the viewport then shows the span
    // ending at `end` (or at `latest` when that is earlier).
    void configure(Date earliest, Date latest, double duration, Date end);

    const HistoryChartScroller &scroller() const { return m_scroller; }

signals:
    // The user scrolled: the date now at the viewport's right edge, never later than the latest date.
    void visibleEndChanged(Date end);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void arrange();
    void placeContent();

    HistoryChartScroller m_scroller;
    QPointer<QWidget> m_content;
    int m_topInset = 0;
    // Set while this view moves its own scroll bar, whose moves are not the user's.
    bool m_isConfiguring = false;
};
