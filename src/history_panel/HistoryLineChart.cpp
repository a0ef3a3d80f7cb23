/*
 * Builds the peak-usage line chart's marks, its assistive-tool elements, its axes and its texts
 * from the panel's values, and resolves what a pointer over the plot picks. content() appends
 * marks in drawing order: future band, pacing guides, present rule, peak line and dots, reset
 * diamonds, selected-reset rule and selected record. Each mark comes with its elements in the same
 * order. inspect() uses the same plot geometry and the same reset groups as content(), so a
 * diamond that is hit is one that was drawn.
 */
#include "history_panel/HistoryLineChart.h"

#include "history_panel/HistoryChartStyle.h"
#include "history_panel/HistoryPacingMarks.h"

#include <cmath>

namespace {

using HistoryLineChart::markerY;

Tint secondary(double opacity)
{
    return Tint::secondary().withOpacity(opacity);
}

// The peak line is drawn in two passes. The first gives one line mark per run of points sharing a
// segment; the second draws dots over the lines.
void appendPeakLine(HistoryLineChart::Content &content, const HistoryPlot &plot, Tint accent, const QTimeZone &timeZone)
{
    using namespace HistoryChartStyle;
    auto &marks = content.marks;
    const HistoryStroke line {2.0, {}};
    const auto values = [&timeZone](const HistoryPlot::Point &point) {
        return QStringList {labelledDate(QStringLiteral("记录区间"), point.date, timeZone),
                            labelledPercent(QStringLiteral("已使用峰值"), point.record.peakUsedPercent)};
    };
    for (const auto &point : plot.points) {
        // A point continues the last mark only when that mark is a line of the same series;
        // otherwise a new line starts. Segments 1,1,2,1 thus give three lines, so separate
        // segments never join.
        if (marks.isEmpty() || !std::holds_alternative<HistoryLineMark>(marks.constLast())
            || std::get<HistoryLineMark>(marks.constLast()).series != point.segment)
            marks.append(HistoryLineMark {{}, point.segment, line, accent});
        std::get<HistoryLineMark>(marks.last()).points.append({point.date, point.record.peakUsedPercent});
        // Line elements carry the segment number; the dot elements of the second pass do not.
        content.elements.append(element(values(point) << labelledNumber(QStringLiteral("连续采样段"), point.segment),
                                        point.date, point.record.peakUsedPercent));
    }
    // With 90 or more points, only isolated points get a dot, since an isolated point has no line
    // to show it. Below that, every point gets one, and isolated dots are twice the area (28
    // against 14).
    const bool dense = plot.points.size() >= HistoryLineChart::denseLineThreshold;
    for (const auto &point : plot.points) {
        if (dense && !point.isIsolated)
            continue;
        marks.append(HistoryPointMark {{point.date, point.record.peakUsedPercent},
                                       HistorySymbol::circle,
                                       point.isIsolated ? 28.0 : 14.0,
                                       accent,
                                       {},
                                       {}});
        content.elements.append(element(values(point), point.date, point.record.peakUsedPercent));
    }
}

QString highestPeak(const HistoryPlot &plot)
{
    // An empty plot has no highest peak, so a placeholder text is shown instead of a percentage.
    if (plot.points.isEmpty())
        return QStringLiteral("待定");
    double highest = plot.points.constFirst().record.peakUsedPercent;
    for (const auto &point : plot.points)
        highest = std::max(highest, point.record.peakUsedPercent);
    return HistoryChartStyle::percent(highest);
}

} // namespace

HistoryPlotGeometry HistoryLineChart::geometry(const HistoryPanelValues &values, const QRectF &plotFrame)
{
    return HistoryPlotGeometry(plotFrame, values.visibleRange(), 100.0);
}

HistoryLineChart::Content HistoryLineChart::content(const HistoryPanelValues &values)
{
    const HistoryPanelState &state = values.state();
    const HistoryDateRange range = values.visibleRange();
    const Tint accent = HistoryChartStyle::accent(state.provider);
    const Date now = state.latestDate;
    Content content;
    auto &marks = content.marks;

    using namespace HistoryChartStyle;
    const QTimeZone timeZone = values.timeZone();
    auto &elements = content.elements;
    const auto at
        = [&timeZone](const char *label, Date date) { return labelledDate(QString::fromUtf8(label), date, timeZone); };

    // The band covers only the part of the visible range after the present. With a range of
    // 08:00–20:00 and now at 15:00, it spans 15:00–20:00 across the whole 0–100 height.
    if (range.end > now) {
        const Date futureStart = std::max(range.start, now);
        marks.append(HistoryRectMark {futureStart, range.end, 0.0, 100.0, secondary(0.035), 0.0});
        elements.append(element({at("未来开始", futureStart), at("未来结束", range.end),
                                 labelledPercent(QStringLiteral("额度下限"), 0.0),
                                 labelledPercent(QStringLiteral("额度上限"), 100.0)},
                                futureStart, range.end, 0.0, 100.0));
    }
    for (const auto &guide : values.pacingGuides()) {
        marks.append(HistoryPacingMarks::marks(guide, range));
        elements.append(HistoryPacingMarks::elements(guide, range, timeZone));
    }
    // The present rule is drawn only when now lies within the half-open visible range.
    if (now >= range.start && now < range.end) {
        marks.append(HistoryRuleMark {now, {0.6, {}}, secondary(0.4)});
        elements.append(element({at("现在", now)}, now));
    }
    appendPeakLine(content, state.cachedPlot, accent, timeZone);

    if (state.showsResetMarkers) {
        for (const auto &group : values.visibleEvents()) {
            const HistoryResetEvent &primary = group.primary();
            const Tint color = eventColor(group);
            // Only the day scale adds a dashed observation rule behind each diamond; a recovery's
            // rule is more opaque (0.42) than others (0.2).
            if (state.scale == HistoryTimeScale::day) {
                marks.append(HistoryRuleMark {
                    primary.observedAt, {0.8, {3.0, 4.0}}, color.withOpacity(group.hasRecovery() ? 0.42 : 0.2)});
                elements.append(element({at("重置观测", primary.observedAt)}, primary.observedAt));
            }
            const bool picked = state.selectedEventID == primary.id;
            const QString title = eventTitle(group);
            const QString summary = eventSummary(group, timeZone);
            marks.append(HistoryPointMark {{primary.observedAt, markerY},
                                           HistorySymbol::diamond,
                                           picked ? HistoryLineChart::pickedMarkerArea : 32.0,
                                           color,
                                           title,
                                           summary});
            // The diamond speaks for itself: its title and what was observed.
            HistoryChartElement diamond = element({}, primary.observedAt, markerY);
            diamond.label = title;
            diamond.value = summary;
            elements.append(diamond);
        }
    }
    if (const auto event = values.selectedEvent()) {
        const Date observed = event->primary().observedAt;
        marks.append(HistoryRuleMark {observed, {1.0, {3.0, 4.0}}, eventColor(*event)});
        elements.append(element({at("选中重置观测", observed)}, observed));
    }
    if (const auto record = values.selected()) {
        for (const auto &point : state.cachedPlot.points) {
            // Only the first plot point whose record matches is marked, because of the break
            // below; a selected record with no point in the plot draws nothing.
            if (point.record.id != record->id)
                continue;
            marks.append(HistoryRuleMark {point.date, {1.0, {}}, secondary(0.5)});
            marks.append(HistoryPointMark {{point.date, record->peakUsedPercent},
                                           HistorySymbol::circle,
                                           HistoryLineChart::selectedPointArea,
                                           accent,
                                           {},
                                           {}});
            elements.append(element({at("选中区间", point.date)}, point.date));
            elements.append(element(
                {at("选中区间", point.date), labelledPercent(QStringLiteral("已使用峰值"), record->peakUsedPercent)},
                point.date, record->peakUsedPercent));
            break;
        }
    }

    // Labels are whole numbers, so 25.0 prints "25%".
    for (const double value : {0.0, 25.0, 50.0, 75.0, 100.0})
        content.yAxis.append({value, QString::number(static_cast<int>(value)) + QLatin1Char('%')});
    for (const Date tick : HistoryAxisTicks::dateTicks(range, 6, values.calendar()))
        content.xAxis.append({tick, HistoryTimeScales::axisLabel(state.scale, tick, values.timeZone())});

    content.accessibilityLabel = HistoryChartStyle::providerName(state.provider)
        + QStringLiteral(" 已使用额度峰值图，纵轴百分之零至百分之一百");
    content.accessibilityValue = QStringLiteral("显示 ") + QString::number(state.cachedPlot.points.size())
        + QStringLiteral(" 个峰值点，最高 ") + highestPeak(state.cachedPlot) + QStringLiteral("；移至折线查看记录详情");
    content.toolTip = QStringLiteral("鼠标移至折线查看峰值；点击底部菱形，查看每次额度恢复或重置计划的详细观测。");
    return content;
}

// Left and top edges count as inside and right and bottom edges do not, so adjacent frames never
// both claim a point on their shared edge.
bool HistoryLineChart::plotContains(const QRectF &frame, QPointF point)
{
    return point.x() >= frame.left() && point.x() < frame.right() && point.y() >= frame.top()
        && point.y() < frame.bottom();
}

std::optional<QUuid> HistoryLineChart::pickResetMarker(QPointF at, Date date, const HistoryPlotGeometry &geometry,
                                                       const QList<HistoryPlot::Event> &groups)
{
    const HistoryPlot::Event *nearest = nullptr;
    double nearestDistance = 0.0;
    // Strict less-than keeps the first of equally near groups.
    for (const auto &group : groups) {
        const double distance = std::fabs(group.primary().observedAt.timeIntervalSince(date));
        // Of equally near groups the first stays.
        if (!nearest || distance < nearestDistance) {
            nearest = &group;
            nearestDistance = distance;
        }
    }
    if (!nearest)
        return std::nullopt;
    const auto position = geometry.xPosition(nearest->primary().observedAt);
    // xPosition is measured from the plot's left edge, so the pointer is shifted into the same
    // frame. With the frame at left 40 and the pointer at x 150 (110 in the plot), a diamond at
    // 104 is 6 away and hit, while one at 120 is 10 away and missed.
    if (!position || std::fabs(*position - (at.x() - geometry.plotFrame().left())) > markerHitDistance)
        return std::nullopt;
    return nearest->primary().id;
}

HistoryChartPick HistoryLineChart::inspect(QPointF at, const HistoryPlotGeometry &geometry,
                                           const HistoryPanelValues &values)
{
    const QRectF &frame = geometry.plotFrame();
    if (!plotContains(frame, at))
        return {};
    const auto date = geometry.date(at.x() - frame.left());
    if (!date)
        return {};
    const HistoryPanelState &state = values.state();
    // Outside the bottom band, or when the nearest diamond is too far across, the pick falls
    // through to the nearest record.
    if (state.showsResetMarkers && at.y() >= frame.bottom() - markerBandHeight) {
        if (const auto id = pickResetMarker(at, *date, geometry, values.visibleEvents()))
            return {HistoryChartPick::Kind::resetMarker, id, std::nullopt};
    }
    const HistoryPlot::Point *nearest = nullptr;
    double nearestDistance = 0.0;
    for (const auto &point : state.cachedPlot.points) {
        const double distance = std::fabs(point.date.timeIntervalSince(*date));
        if (!nearest || distance < nearestDistance) {
            nearest = &point;
            nearestDistance = distance;
        }
    }
    // An empty plot still reports a record pick, with no id.
    if (!nearest)
        return {HistoryChartPick::Kind::record, std::nullopt, std::nullopt};
    return {HistoryChartPick::Kind::record, nearest->record.id, std::nullopt};
}
