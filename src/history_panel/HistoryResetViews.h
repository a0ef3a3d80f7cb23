#pragma once

#include "history/HistoryRecords.h"
#include "history_panel/HistoryPlot.h"
#include "look/Tint.h"
#include "quota/ProviderBrand.h"

#include <QList>
#include <QString>
#include <QTimeZone>

// The texts of a reset: the block under the chart, the details popover and
// the list of every recorded reset. Every figure comes from the group's
// primary event; only the kind texts name every event.
namespace HistoryResetViews {

// Two lines in the inspection strip. Line 1: title (13 medium, `color`),
// time (12), a flexible space, change (17 medium, `color`), info button.
// Line 2: `observationInterval` (11, secondary).
struct Inspection
{
    QString title;
    Tint color;
    QString time;
    // "87% → 3%".
    QString change;
    // "观测区间 03/14 09:20 – 03/14 09:30".
    QString observationInterval;
    // Tooltip and accessibility label of the info button, which opens the details.
    QString infoHelp;
};

Inspection inspection(const HistoryPlot::Event &group, const QTimeZone &timeZone);

struct DetailRow
{
    QString label;
    QString value;
};

// The details popover, top to bottom: header (title 17 semibold, close
// button), window line, change row, divider, four rows, kinds line, note.
struct Details
{
    QString title;
    Tint color;
    QString closeAccessibilityLabel;
    // "Codex · 5 小时额度".
    QString windowLine;
    QString previousPercent;
    QString usedPercent;
    // 前次观测, 此次观测, 原计划重置, 新计划重置.
    QList<DetailRow> rows;
    // "已使用比例下降 · 重置时间变化".
    QString kinds;
    QString note;
};

// `windowLabel` describes the panel's shown window (HistoryPanelValues::effectiveWindowLabel).
Details details(const HistoryPlot::Event &group, ProviderBrand provider, const QString &windowLabel,
                const QTimeZone &timeZone);

// One row of the reset list; clicking it calls HistoryPanelModel::selectReset with `record`.
struct ListRow
{
    // The reset; its provider's icon shows at 18 × 18.
    HistoryResetRecord record;
    // "2025/03/14 09:30".
    QString date;
    // "重置前 87%", in the website purple.
    QString previousUsage;
    // "Codex · 5 小时", one line, secondary.
    QString windowLine;
    QString accessibilityLabel;
    QString accessibilityHint;
};

ListRow listRow(const HistoryResetRecord &record, const QTimeZone &timeZone);

// The resets newest first; records of one instant keep their order.
QList<HistoryResetRecord> sortedNewestFirst(const QList<HistoryResetRecord> &resetHistory);

// The list popover: header ("重置历史", the count, a spinner while loading,
// a close button), then the rows or, once nothing is loading, the empty text.
struct List
{
    QString title;
    QString count;
    bool showsProgress = false;
    // Rows (built as they scroll into view with listRow) rather than `emptyText`.
    bool showsRows = false;
    QString emptyText;
    QString closeAccessibilityLabel;
    QList<HistoryResetRecord> records;
};

List list(const QList<HistoryResetRecord> &resetHistory, bool isLoading);

// "yyyy/MM/dd HH:mm" in the zone.
QString resetHistoryDate(Date date, const QTimeZone &timeZone);

} // namespace HistoryResetViews
