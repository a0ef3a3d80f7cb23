/*
 * Builds the texts of reset events for the inspection strip, the details popover and the reset
 * history list. inspection and details take every figure from the group's primary event, and
 * title, colour and kind texts from HistoryChartStyle over the whole group. list sorts a copy of
 * the records newest first and leaves each row to listRow, whose date includes the year. Short
 * dates share one month/day pattern, and a missing scheduled reset shows the fixed 待定 text.
 */
#include "history_panel/HistoryResetViews.h"

#include "history_panel/HistoryChartStyle.h"
#include "history_panel/HistoryTimeScale.h"

#include <algorithm>

namespace {

QString groupDate(Date date, const QTimeZone &timeZone)
{
    return HistoryTimeScales::format(date, QStringLiteral("MM/dd HH:mm"), timeZone);
}

QString optionalDate(const std::optional<Date> &date, const QTimeZone &timeZone)
{
    // An unknown scheduled reset gets the placeholder text instead of a date, so the row never
    // shows an empty value.
    return date ? groupDate(*date, timeZone) : QStringLiteral("待定");
}

} // namespace

HistoryResetViews::Inspection HistoryResetViews::inspection(const HistoryPlot::Event &group, const QTimeZone &timeZone)
{
    const HistoryResetEvent &primary = group.primary();
    Inspection block;
    block.title = HistoryChartStyle::eventTitle(group);
    block.color = HistoryChartStyle::eventColor(group);
    block.time = groupDate(primary.observedAt, timeZone);
    // Previous usage comes first, then current usage. For example, 87 and 3 give "87% → 3%".
    block.change = HistoryChartStyle::percent(primary.previousUsedPercent) + QStringLiteral(" → ")
        + HistoryChartStyle::percent(primary.usedPercent);
    // The interval spans the two observations around the event, from previousObservedAt to
    // observedAt.
    block.observationInterval = QStringLiteral("观测区间 ") + groupDate(primary.previousObservedAt, timeZone)
        + QStringLiteral(" – ") + groupDate(primary.observedAt, timeZone);
    block.infoHelp = QStringLiteral("查看此次观测的全部重置信息");
    return block;
}

HistoryResetViews::Details HistoryResetViews::details(const HistoryPlot::Event &group, ProviderBrand provider,
                                                      const QString &windowLabel, const QTimeZone &timeZone)
{
    const HistoryResetEvent &primary = group.primary();
    Details details;
    details.title = HistoryChartStyle::eventTitle(group);
    details.color = HistoryChartStyle::eventColor(group);
    details.closeAccessibilityLabel = QStringLiteral("关闭重置信息");
    details.windowLine = HistoryChartStyle::providerName(provider) + QStringLiteral(" · ") + windowLabel;
    details.previousPercent = HistoryChartStyle::percent(primary.previousUsedPercent);
    details.usedPercent = HistoryChartStyle::percent(primary.usedPercent);
    // The order is fixed: the two observations, then the previous and the new scheduled reset.
    // Either scheduled time may be absent.
    details.rows = {
        {QStringLiteral("前次观测"), groupDate(primary.previousObservedAt, timeZone)},
        {QStringLiteral("此次观测"), groupDate(primary.observedAt, timeZone)},
        {QStringLiteral("原计划重置"), optionalDate(primary.previousResetsAt, timeZone)},
        {QStringLiteral("新计划重置"), optionalDate(primary.resetsAt, timeZone)},
    };
    details.kinds = HistoryChartStyle::kindTexts(group, QStringLiteral(" · "));
    // The note depends on whether the group holds a recovery. With one, it places the recovery
    // between the two observations; without one, it marks the change as schedule information only.
    details.note = group.hasRecovery() ? QStringLiteral("恢复发生于两次观测之间。")
                                       : QStringLiteral("计划信息，尚未确认额度恢复。");
    return details;
}

QString HistoryResetViews::resetHistoryDate(Date date, const QTimeZone &timeZone)
{
    return HistoryTimeScales::format(date, QStringLiteral("yyyy/MM/dd HH:mm"), timeZone);
}

HistoryResetViews::ListRow HistoryResetViews::listRow(const HistoryResetRecord &record, const QTimeZone &timeZone)
{
    const QString provider = HistoryChartStyle::providerName(record.provider);
    const QString date = resetHistoryDate(record.observedAt, timeZone);
    const QString before = HistoryChartStyle::percent(record.previousUsedPercent);
    ListRow row;
    row.record = record;
    row.date = date;
    row.previousUsage = QStringLiteral("重置前 ") + before;
    row.windowLine = provider + QStringLiteral(" · ") + record.windowName;
    // The label packs provider, full date and pre-reset usage into one sentence. This gives a
    // screen reader what the row shows across its separate lines.
    row.accessibilityLabel = provider + QStringLiteral("，") + date + QStringLiteral("，重置前使用 ") + before;
    row.accessibilityHint = QStringLiteral("定位到这次重置");
    return row;
}

QList<HistoryResetRecord> HistoryResetViews::sortedNewestFirst(const QList<HistoryResetRecord> &resetHistory)
{
    QList<HistoryResetRecord> sorted = resetHistory;
    // stable_sort with a strict greater-than keeps records of one instant in input order. Inputs
    // at 09:30(a), 10:00, 09:30(b) come out as 10:00, 09:30(a), 09:30(b).
    std::stable_sort(sorted.begin(), sorted.end(), [](const HistoryResetRecord &a, const HistoryResetRecord &b) {
        return a.observedAt > b.observedAt;
    });
    return sorted;
}

HistoryResetViews::List HistoryResetViews::list(const QList<HistoryResetRecord> &resetHistory, bool isLoading)
{
    List list;
    list.title = QStringLiteral("重置历史");
    // The count is taken from the whole input list, so it equals the number of records handed to
    // the rows.
    list.count = QString::number(resetHistory.size());
    list.showsProgress = isLoading;
    // While loading, rows stay shown even for an empty list. The empty text therefore appears only
    // once loading has ended with no records.
    list.showsRows = !resetHistory.isEmpty() || isLoading;
    list.emptyText = QStringLiteral("暂无重置记录");
    list.closeAccessibilityLabel = QStringLiteral("关闭重置历史");
    list.records = sortedNewestFirst(resetHistory);
    return list;
}
