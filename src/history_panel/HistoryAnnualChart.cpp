/*
 * Builds the year-scale chart from the panel's values. bar turns one cached week into a rectangle
 * clipped to the visible range. content gathers those bars with reset diamonds, the selected
 * reset's rule, both axes and the labels read by assistive tools. inspect maps a pointer back to a
 * diamond or a week. geometry and content both take the axis top from annualYMaximum, so bars and
 * plot share one vertical scale.
 */
#include "history_panel/HistoryAnnualChart.h"

#include "history_panel/HistoryChartStyle.h"
#include "history_panel/HistoryLineChart.h"

HistoryPlotGeometry HistoryAnnualChart::geometry(const HistoryPanelValues &values, const QRectF &plotFrame)
{
    return HistoryPlotGeometry(plotFrame, values.visibleRange(), values.annualYMaximum());
}

std::optional<HistoryRectMark> HistoryAnnualChart::bar(const HistoryAnnualUsage::Week &week,
                                                       const HistoryDateRange &visibleRange, Tint accent, bool selected)
{
    // A week with no value gets no bar at all rather than a zero-height one, so empty weeks stay
    // blank, as the tooltip says.
    if (!week.cumulativeUsedPercent)
        return std::nullopt;
    const Date lower = std::max(week.weekStart, visibleRange.start);
    const Date upper = std::min(week.weekEnd, visibleRange.end);
    // The inset is a share of the clipped span, not the whole week. A fully visible seven-day week
    // (604800 s) loses 72576 s at each end; a week only half inside the range loses half that.
    const double inset = barInsetShare * upper.timeIntervalSince(lower);
    return HistoryRectMark {lower.addingSeconds(inset),
                            upper.addingSeconds(-inset),
                            0.0,
                            *week.cumulativeUsedPercent,
                            accent.withOpacity(selected ? 1.0 : 0.76),
                            2.0};
}

HistoryAnnualChart::Content HistoryAnnualChart::content(const HistoryPanelValues &values)
{
    const HistoryPanelState &state = values.state();
    const HistoryDateRange range = values.visibleRange();
    const Tint accent = HistoryChartStyle::accent(state.provider);
    const double top = values.annualYMaximum();
    Content content;
    using namespace HistoryChartStyle;
    const QTimeZone timeZone = values.timeZone();
    const auto at
        = [&timeZone](const char *label, Date date) { return labelledDate(QString::fromUtf8(label), date, timeZone); };
    for (const auto &week : state.cachedAnnualWeeks) {
        // A week counts as selected when selectedWeekID equals its weekStart. The element is
        // appended only alongside a mark, so elements stay index-aligned with marks. Its dates are
        // the inset bar's ends, not the week's own bounds.
        if (const auto mark = bar(week, range, accent, state.selectedWeekID == week.weekStart)) {
            content.marks.append(*mark);
            content.elements.append(element({at("周开始", mark->fromX), at("周结束", mark->toX),
                                             labelledPercent(QStringLiteral("额度基线"), 0.0),
                                             labelledPercent(QStringLiteral("累计已用额度"), mark->toY)},
                                            mark->fromX, mark->toX, 0.0, mark->toY));
        }
    }
    if (state.showsResetMarkers) {
        for (const auto &group : values.visibleEvents()) {
            const HistoryResetEvent &primary = group.primary();
            // Only each group's primary event is drawn, at a fixed share of the axis top: with a
            // top of 200 the diamond sits at 5. The selected one grows from area 20 to
            // pickedMarkerArea.
            content.marks.append(HistoryPointMark {{primary.observedAt, top * markerShare},
                                                   HistorySymbol::diamond,
                                                   state.selectedEventID == primary.id ? pickedMarkerArea : 20.0,
                                                   eventColor(group),
                                                   {},
                                                   {}});
            content.elements.append(element(
                {at("重置观测", primary.observedAt), labelledPercent(QStringLiteral("重置标记"), top * markerShare)},
                primary.observedAt, top * markerShare));
        }
    }
    // The selected reset's rule is drawn even when showsResetMarkers is off, because this block
    // lies outside that check.
    if (const auto event = values.selectedEvent()) {
        const Date observed = event->primary().observedAt;
        content.marks.append(HistoryRuleMark {observed, {1.0, {3.0, 4.0}}, eventColor(*event)});
        content.elements.append(element({at("选中重置观测", observed)}, observed));
    }

    for (const double value : HistoryAxisTicks::valueTicks(top, 5))
        content.yAxis.append({value, HistoryChartStyle::percent(value)});
    for (const Date tick : HistoryAxisTicks::monthTicks(range, values.calendar()))
        content.xAxis.append({tick, HistoryTimeScales::axisLabel(HistoryTimeScale::year, tick, values.timeZone())});
    content.accessibilityLabel
        = HistoryChartStyle::providerName(state.provider) + QStringLiteral(" 每周累计额度柱状图");
    content.toolTip = QStringLiteral("按周累计已用窗口额度，允许超过 100%；空周不补零。");
    return content;
}

HistoryChartPick HistoryAnnualChart::inspect(QPointF at, const HistoryPlotGeometry &geometry,
                                             const HistoryPanelValues &values)
{
    const QRectF &frame = geometry.plotFrame();
    if (!HistoryLineChart::plotContains(frame, at))
        return {};
    const auto date = geometry.date(at.x() - frame.left());
    if (!date)
        return {};
    const HistoryPanelState &state = values.state();
    // Near the bottom, inside the marker band, diamonds are tried first. When none is hit, the
    // pointer falls through to the week search.
    if (state.showsResetMarkers && at.y() >= frame.bottom() - HistoryLineChart::markerBandHeight) {
        if (const auto id = HistoryLineChart::pickResetMarker(at, *date, geometry, values.visibleEvents()))
            return {HistoryChartPick::Kind::resetMarker, id, std::nullopt};
    }
    // Weeks are matched half-open on their full bounds, not on the inset bar, so a pointer in the
    // gap between two bars still picks its week. With no week under the pointer, the result is a
    // week pick that carries no week.
    for (const auto &week : state.cachedAnnualWeeks) {
        if (week.weekStart <= *date && *date < week.weekEnd)
            return {HistoryChartPick::Kind::week, std::nullopt, week.weekStart};
    }
    return {HistoryChartPick::Kind::week, std::nullopt, std::nullopt};
}
