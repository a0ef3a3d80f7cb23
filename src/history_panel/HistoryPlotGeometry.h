#pragma once

#include "history/HistoryCalendar.h"
#include "history_panel/HistoryTimeScale.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <optional>

// Where a chart's plot area lies and how dates and values map onto it. Qt's
// convention: y grows downwards, so the value 0 sits on the frame's bottom.
// The chart widgets paint through it and the hit tests read it, so both
// agree without a display.
class HistoryPlotGeometry final
{
public:
    // `plotFrame` in the widget's coordinates; x runs over `domain`, y over [0, yMaximum].
    HistoryPlotGeometry(QRectF plotFrame, HistoryDateRange domain, double yMaximum);

    const QRectF &plotFrame() const { return m_frame; }
    const HistoryDateRange &domain() const { return m_domain; }
    double yMaximum() const { return m_yMaximum; }

    // The x position of a date measured from the plot's left edge; nothing
    // when the date is not finite or the domain or frame has no width.
    std::optional<double> xPosition(Date date) const;
    // The date at an x position measured from the plot's left edge.
    std::optional<Date> date(double xFromLeft) const;

    // In widget coordinates. A date that cannot be placed lands on the left edge.
    double x(Date date) const;
    double y(double value) const;
    QPointF point(Date date, double value) const;

private:
    QRectF m_frame;
    HistoryDateRange m_domain;
    double m_yMaximum;
};

namespace HistoryAxisTicks {

// Dates at round local times inside the range, about `desiredCount` of them:
// whole hours, days, weeks or months, chosen by the span.
QList<Date> dateTicks(const HistoryDateRange &range, int desiredCount, const HistoryCalendar &calendar);
// The first instant of every calendar month inside the range.
QList<Date> monthTicks(const HistoryDateRange &range, const HistoryCalendar &calendar);
// 0 and round steps (1, 2, 2.5 or 5 times a power of ten) up to `maximum`,
// at most `desiredCount` steps.
QList<double> valueTicks(double maximum, int desiredCount);

} // namespace HistoryAxisTicks

// A mark's symbol size is an area in square points; this is the side drawn.
double historySymbolSide(double symbolArea);
