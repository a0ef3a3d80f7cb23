/*
 * Turns the panel's current selection into the texts of the strip under the chart. content picks
 * one kind in a fixed order: a selected reset event wins, then the visible annual week on the year
 * scale, otherwise the visible record. When the chosen source is empty, the kind stays none and
 * only the placeholder shows. Local helpers build the week and record rows, formatting every date
 * as month/day hours:minutes in the panel's zone. The record row reuses recordDetail for its
 * bottom line.
 */
#include "history_panel/HistoryReadout.h"

#include "history_panel/HistoryChartStyle.h"
#include "history_panel/HistoryTimeScale.h"

#include <algorithm>

namespace {

QString stripDate(Date date, const QTimeZone &timeZone)
{
    return HistoryTimeScales::format(date, QStringLiteral("MM/dd HH:mm"), timeZone);
}

HistoryReadout::WeekRow weekRow(const HistoryAnnualUsage::Week &week, const HistoryPanelValues &values)
{
    const auto &state = values.state();
    // A week still running would show its nominal end, so the end is clamped to the state's latest
    // date. For example, a week ending 03/17 00:00, with latestDate 03/14 09:30, reads up to 03/14
    // 09:30.
    const Date end = std::min(week.weekEnd, state.latestDate);
    HistoryReadout::WeekRow row;
    row.range
        = stripDate(week.weekStart, values.timeZone()) + QStringLiteral(" – ") + stripDate(end, values.timeZone());
    row.resetCount = QString::number(week.resetCount) + QStringLiteral(" 次恢复");
    row.cumulative
        = {QStringLiteral("累计已用"),
           week.cumulativeUsedPercent ? HistoryChartStyle::percent(*week.cumulativeUsedPercent) : QStringLiteral("—"),
           HistoryChartStyle::accent(state.provider)};
    return row;
}

HistoryReadout::RecordRow recordRow(const UsageHistoryRecord &record, const HistoryPanelValues &values)
{
    const QTimeZone &zone = values.timeZone();
    HistoryReadout::RecordRow row;
    row.interval = stripDate(record.intervalStart, zone) + QStringLiteral(" – ") + stripDate(record.intervalEnd, zone);
    row.sampling = QString::number(record.intervalMinutes) + QStringLiteral(" 分钟 · ")
        + QString::number(record.sampleCount) + QStringLiteral(" 次");
    row.peak = {QStringLiteral("峰值"), HistoryChartStyle::percent(record.peakUsedPercent),
                HistoryChartStyle::accent(values.state().provider)};
    row.last = {QStringLiteral("末次"), HistoryChartStyle::percent(record.lastUsedPercent), Tint::primary()};
    row.resetLabel = QStringLiteral("计划重置");
    // Without a scheduled reset the cell shows the fixed 待定 text rather than a time.
    row.resetTime = record.resetsAt ? stripDate(*record.resetsAt, zone) : QStringLiteral("待定");
    row.detail = HistoryReadout::recordDetail(record, zone);
    return row;
}

} // namespace

QString HistoryReadout::recordDetail(const UsageHistoryRecord &record, const QTimeZone &timeZone)
{
    // The peak instant comes from historyPointDate(record), and the last one from the record's
    // lastObservedAt. Both use the strip's short month/day pattern.
    return QStringLiteral("峰值 ") + stripDate(historyPointDate(record), timeZone) + QStringLiteral(" · 末次 ")
        + stripDate(record.lastObservedAt, timeZone);
}

HistoryReadout::Content HistoryReadout::content(const HistoryPanelValues &values)
{
    Content content;
    content.placeholder = QStringLiteral("—");
    // inspection reads the event before it is moved into the content. Moving it first would leave
    // inspection reading a moved-from value.
    if (auto event = values.selectedEvent()) {
        content.kind = Kind::event;
        content.eventBlock = HistoryResetViews::inspection(*event, values.timeZone());
        content.event = std::move(event);
        return content;
    }
    // On the year scale a missing week ends in none. The function returns here and never falls
    // through to the record branch.
    if (values.state().scale == HistoryTimeScale::year) {
        if (const auto week = values.visibleAnnualWeek()) {
            content.kind = Kind::week;
            content.week = weekRow(*week, values);
        }
        return content;
    }
    if (const auto record = values.visibleSelection()) {
        content.kind = Kind::record;
        content.record = recordRow(*record, values);
    }
    return content;
}
