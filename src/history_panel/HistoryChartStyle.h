#pragma once

#include "history/HistoryRecords.h"
#include "history_panel/HistoryChartMarks.h"
#include "history_panel/HistoryPlot.h"
#include "look/Tint.h"

#include <QString>
#include <QStringList>
#include <QTimeZone>

// Texts and colours shared by the charts, the inspection strip and the reset views.
namespace HistoryChartStyle {

// A whole percentage, halves away from zero: 49.5 → "50%", -0.5 → "-1%". "—" for what is not a finite number.
QString percent(double value);
// "Codex" or "Claude".
QString providerName(ProviderBrand provider);
// The provider's colour.
Tint accent(ProviderBrand provider);
// Purple for a recovery, blue for a changed plan, else the secondary colour.
Tint eventColor(const HistoryPlot::Event &group);
// "提前额度恢复", "额度恢复", "重置计划更新" or "计划重置已到期".
QString eventTitle(const HistoryPlot::Event &group);
// "03/14 09:30，87% 至 3%；已使用比例下降、重置时间变化": every event names its kind.
QString eventSummary(const HistoryPlot::Event &group, const QTimeZone &timeZone);
QString kindText(HistoryResetEvent::Kind kind);
// Every kind of the group in its order, joined by `separator`.
QString kindTexts(const HistoryPlot::Event &group, const QString &separator);

// One labelled value of a chart mark: "记录区间 03/14 09:30", "已使用峰值 45%", "连续采样段 2".
QString labelledDate(const QString &label, Date date, const QTimeZone &timeZone);
QString labelledPercent(const QString &label, double value);
QString labelledNumber(const QString &label, qint64 value);
// A mark's element from its labelled values: the first names it, the
// others, joined by "，", are its value.
HistoryChartElement element(const QStringList &values, Date fromX, Date toX, std::optional<double> fromY = {},
                            std::optional<double> toY = {});
// A mark at one place: a point, or without a y value a rule.
HistoryChartElement element(const QStringList &values, Date x, std::optional<double> y = {});

} // namespace HistoryChartStyle
