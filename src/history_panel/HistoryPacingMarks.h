#pragma once

#include "history_panel/HistoryChartMarks.h"
#include "history_panel/HistoryPlotGeometry.h"
#include "history_panel/QuotaPacingGuide.h"

#include <QList>
#include <QPointF>
#include <QString>
#include <QTimeZone>

// How the line chart draws the pacing guides and names them.
namespace HistoryPacingMarks {

// Guide lines share the line chart's series with the peak line's segments,
// which are never negative, so a guide joins neither a segment nor the other guide.
inline constexpr qint64 officialSeries = -1;
inline constexpr qint64 forecastSeries = -2;

// Blue for the official guide; a forecast by the website's confidence.
Tint guideColor(const QuotaPacingGuide &guide);

// The dashed line clipped to the visible range, then (while the target lies
// in it) a faint rule and a dot at 100 % at the target.
QList<HistoryChartMark> marks(const QuotaPacingGuide &guide, const HistoryDateRange &visibleRange);

// The same marks as assistive tools read them: each point of the line
// ("参考时间", "线性额度参考", "连续采样段"), then the target's rule and dot
// ("下次重置", "周期额度").
QList<HistoryChartElement> elements(const QuotaPacingGuide &guide, const HistoryDateRange &visibleRange,
                                    const QTimeZone &timeZone);

// The label's centre x in widget coordinates: at the target when it is
// visible, else at the right edge; always at least 61 points inside the plot.
double labelX(const QuotaPacingGuide &guide, const HistoryPlotGeometry &geometry, const HistoryDateRange &visibleRange);

// A clickable label over the plot; clicking it calls HistoryPanelModel::revealGuide.
struct Label
{
    QuotaPacingGuide guide;
    QString id;
    QPointF center;
    Tint color;
    // "arrow.clockwise" for the official guide, "globe" for a forecast.
    QString symbol;
    // The target time, "MM/dd HH:mm": 11-point medium, one line, never cut.
    QString text;
    QString toolTip;
    QString accessibilityLabel;
    QString accessibilityHint;
};

// Padding 5 by 3 around the row (symbol, 4 points, text) on a rounded (5) translucent ground.
inline constexpr double labelHorizontalPadding = 5.0;
inline constexpr double labelVerticalPadding = 3.0;
inline constexpr double labelCornerRadius = 5.0;

// One label per guide along the top of the plot; a label too close to the
// first drops one row lower.
QList<Label> labels(const QList<QuotaPacingGuide> &guides, const HistoryPlotGeometry &geometry,
                    const HistoryDateRange &visibleRange, const QTimeZone &timeZone);

// "" for the official guide; "；较高置信度" and the like for a forecast.
QString confidenceSuffix(const QuotaPacingGuide &guide);

} // namespace HistoryPacingMarks
