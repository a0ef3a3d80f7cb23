/*
 * Draws the dashed pacing guides, their target rules and dots, and the labels at the top of the
 * plot. marks() and elements() go over the same clipped points and the same target check, so the
 * elements follow the marks one for one. labels() places each label at its guide's target, clamped
 * inside the plot, and drops a later label to a second row when it would collide with the first
 * label.
 */
#include "history_panel/HistoryPacingMarks.h"

#include "history_panel/HistoryChartStyle.h"
#include "history_panel/HistoryTimeScale.h"

#include <algorithm>
#include <cmath>

namespace {

using Confidence = WebsiteResetReference::Confidence;

// Half a label's usual width: a label never reaches over the plot's edge.
constexpr double labelHalfWidth = 61.0;
constexpr double labelTopOffset = 14.0;
constexpr double secondRowOffset = 23.0;
// Two half widths plus a little: labels whose centres are closer than this would touch.
constexpr double overlapDistance = 124.0;

bool isOfficial(const QuotaPacingGuide &guide)
{
    return guide.source == QuotaPacingGuide::Source::official;
}

QString targetText(const QuotaPacingGuide &guide, const QTimeZone &timeZone)
{
    return HistoryTimeScales::format(guide.targetAt, QStringLiteral("MM/dd HH:mm"), timeZone);
}

} // namespace

Tint HistoryPacingMarks::guideColor(const QuotaPacingGuide &guide)
{
    if (isOfficial(guide))
        return Tint::of(PaletteColor::timeBlue);
    // A missing confidence counts as unknown; low and unknown fall through to the secondary
    // colour.
    switch (guide.forecastConfidence.value_or(Confidence::unknown)) {
    case Confidence::high:
        return Tint::of(PaletteColor::websitePurple);
    case Confidence::medium:
        return Tint::of(PaletteColor::claudeOrange);
    case Confidence::announced:
        return Tint::of(PaletteColor::codexGreen);
    case Confidence::low:
    case Confidence::unknown:
        break;
    }
    return Tint::secondary();
}

QList<HistoryChartMark> HistoryPacingMarks::marks(const QuotaPacingGuide &guide, const HistoryDateRange &visibleRange)
{
    const Tint color = guideColor(guide);
    QList<HistoryChartMark> marks;
    HistoryLineMark line;
    for (const auto &point : guide.clippedPoints(visibleRange))
        line.points.append({point.date, point.usedPercent});
    // Every official guide shares one series number and every forecast guide another, so a guide's
    // line stays apart from lines of the other source.
    line.series = isOfficial(guide) ? officialSeries : forecastSeries;
    line.stroke = {1.4, {5.0, 4.0}};
    line.color = color;
    // A guide with no points inside the visible range adds no line, but its target can still add a
    // rule and a dot.
    if (!line.points.isEmpty())
        marks.append(line);
    if (visibleRange.contains(guide.targetAt)) {
        marks.append(HistoryRuleMark {guide.targetAt, {0.8, {2.0, 4.0}}, color.withOpacity(0.3)});
        // The target dot stands at 100, the level the linear reference reaches at the reset.
        marks.append(HistoryPointMark {{guide.targetAt, 100.0}, HistorySymbol::circle, 28.0, color, {}, {}});
    }
    return marks;
}

QList<HistoryChartElement> HistoryPacingMarks::elements(const QuotaPacingGuide &guide,
                                                        const HistoryDateRange &visibleRange, const QTimeZone &timeZone)
{
    using namespace HistoryChartStyle;
    const qint64 series = isOfficial(guide) ? officialSeries : forecastSeries;
    QList<HistoryChartElement> elements;
    for (const auto &point : guide.clippedPoints(visibleRange))
        elements.append(element({labelledDate(QStringLiteral("参考时间"), point.date, timeZone),
                                 labelledPercent(QStringLiteral("线性额度参考"), point.usedPercent),
                                 labelledNumber(QStringLiteral("连续采样段"), series)},
                                point.date, point.usedPercent));
    // Two elements for the target, matching its rule (no y) and its dot (y 100).
    if (visibleRange.contains(guide.targetAt)) {
        const QString target = labelledDate(QStringLiteral("下次重置"), guide.targetAt, timeZone);
        elements.append(element({target}, guide.targetAt));
        elements.append(element({target, labelledPercent(QStringLiteral("周期额度"), 100.0)}, guide.targetAt, 100.0));
    }
    return elements;
}

double HistoryPacingMarks::labelX(const QuotaPacingGuide &guide, const HistoryPlotGeometry &geometry,
                                  const HistoryDateRange &visibleRange)
{
    const QRectF &frame = geometry.plotFrame();
    // The default, used when the target is outside the range or has no position, is the rightmost
    // place a label can stand.
    double x = frame.right() - labelHalfWidth;
    if (visibleRange.contains(guide.targetAt)) {
        if (const auto position = geometry.xPosition(guide.targetAt))
            x = frame.left() + *position;
    }
    // Clamped so that the whole label stays inside the plot. With a frame from 0 to 400, a target
    // at 390 gives 339. In a frame narrower than 122 points, the left bound wins.
    return std::max(frame.left() + labelHalfWidth, std::min(x, frame.right() - labelHalfWidth));
}

QString HistoryPacingMarks::confidenceSuffix(const QuotaPacingGuide &guide)
{
    if (isOfficial(guide))
        return {};
    // A guide with no confidence and one whose confidence is unknown get different texts.
    QString text = QStringLiteral("置信度未知");
    if (guide.forecastConfidence) {
        switch (*guide.forecastConfidence) {
        case Confidence::high:
            text = QStringLiteral("较高置信度");
            break;
        case Confidence::medium:
            text = QStringLiteral("中等置信度");
            break;
        case Confidence::low:
            text = QStringLiteral("较低置信度");
            break;
        case Confidence::announced:
            text = QStringLiteral("已公告");
            break;
        case Confidence::unknown:
            text = QStringLiteral("置信度待定");
            break;
        }
    }
    return QStringLiteral("；") + text;
}

QList<HistoryPacingMarks::Label> HistoryPacingMarks::labels(const QList<QuotaPacingGuide> &guides,
                                                            const HistoryPlotGeometry &geometry,
                                                            const HistoryDateRange &visibleRange,
                                                            const QTimeZone &timeZone)
{
    QList<Label> labels;
    if (guides.isEmpty())
        return labels;
    // Every label is compared with the first label's x only; the first label itself always stays
    // on the top row.
    const double firstX = labelX(guides.constFirst(), geometry, visibleRange);
    for (qsizetype n = 0; n < guides.size(); ++n) {
        const QuotaPacingGuide &guide = guides[n];
        const double x = labelX(guide, geometry, visibleRange);
        // Example: the first label at 200 and a later one at 280 are 80 apart, under 124, so the
        // later label drops 23 points; at 330 it stays on the top row.
        const double offset = n > 0 && std::fabs(x - firstX) < overlapDistance ? secondRowOffset : 0.0;
        const QString text = targetText(guide, timeZone);
        const QString suffix = confidenceSuffix(guide);
        Label label;
        label.guide = guide;
        label.id = guide.id();
        label.center = QPointF(x, geometry.plotFrame().top() + labelTopOffset + offset);
        label.color = guideColor(guide);
        label.symbol = isOfficial(guide) ? QStringLiteral("arrow.clockwise") : QStringLiteral("globe");
        label.text = text;
        // The tooltip states the source, the target time and, for forecasts, the confidence, then
        // explains the dashed line.
        label.toolTip = (isOfficial(guide) ? QStringLiteral("官方重置") : QStringLiteral("Codex Reset 提前预测"))
            + QLatin1Char(' ') + text + suffix
            + QStringLiteral("。虚线为当前周期从 0% 至 100% 的线性额度参考；点击定位。");
        label.accessibilityLabel = (isOfficial(guide) ? QStringLiteral("官方重置") : QStringLiteral("提前预测"))
            + QStringLiteral("，") + text + suffix;
        label.accessibilityHint = QStringLiteral("定位到该重置时间");
        labels.append(label);
    }
    return labels;
}
