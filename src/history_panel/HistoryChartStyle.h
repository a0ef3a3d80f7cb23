#pragma once

#include "activity/ProviderBrand.h"
#include "history/HistoryRecords.h"
#include "history_panel/HistoryPlot.h"
#include "look/Tint.h"

#include <QString>
#include <QTimeZone>

// Texts and colours shared by the charts, the inspection strip and the reset views.
namespace HistoryChartStyle {

// A whole percentage, halves away from zero: 49.5 → "50%", -0.5 → "-1%". "—" for what is not a finite number.
QString percent(double value);
// "Codex" or "Claude".
QString providerName(HistoryProvider provider);
// The brand whose icon stands for the provider.
ProviderBrand brand(HistoryProvider provider);
// The provider's colour.
Tint accent(HistoryProvider provider);
// Purple for a recovery, blue for a changed plan, else the secondary colour.
Tint eventColor(const HistoryPlot::Event &group);
// "提前额度恢复", "额度恢复", "重置计划更新" or "计划重置已到期".
QString eventTitle(const HistoryPlot::Event &group);
// "03/14 09:30，87% 至 3%；已使用比例下降、重置时间变化": every event names its kind.
QString eventSummary(const HistoryPlot::Event &group, const QTimeZone &timeZone);
QString kindText(HistoryResetEvent::Kind kind);
// Every kind of the group in its order, joined by `separator`.
QString kindTexts(const HistoryPlot::Event &group, const QString &separator);

} // namespace HistoryChartStyle
