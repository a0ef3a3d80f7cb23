#pragma once

#include "look/Tint.h"
#include "panel/EdgeQuotaSummary.h"
#include "panel/WidgetClock.h"

#include <QSize>
#include <QSizeF>
#include <QString>
#include <QTimeZone>
#include <optional>

// The edge widget's decisions that need no display: its texts, their
// colours, its hover and accessibility texts, its clock input and which of
// its measured sizes it reports.
namespace EdgeWidgetRules {

// "待定" without a reset time, else the day text or the short hour text.
QString timeText(const EdgeQuotaSummary &summary);
// Grey for "—", else the time blue.
Tint timeTint(const EdgeQuotaSummary &summary);
// By pace; grey without a percent or a pace.
Tint percentTint(const EdgeQuotaSummary &summary);

// One provider's line pair: name, window, remaining percent, then when it resets.
QString tooltip(const QString &name, const EdgeQuotaSummary &summary,
                const QTimeZone &timeZone = QTimeZone::systemTimeZone());
// Both providers, Codex first.
QString fullTooltip(const EdgeQuotaSummary &codex, const EdgeQuotaSummary &claude,
                    const QTimeZone &timeZone = QTimeZone::systemTimeZone());
// The hover text and the accessible label of the provider summary.
QString summaryHelp(const QString &fullTooltip);
QString summaryAccessibleLabel(const QString &fullTooltip);

// The globe's hover text and accessible label.
QString linkHelp();
QString linkAccessibleLabel();

WidgetClock::Input clockInput(bool clockEnabled, const ProviderState &codex, const ProviderState &claude);

// The measured size rounded up to whole points, when both sides are positive
// and one of them is more than half a point away from the size last reported.
std::optional<QSize> sizeToReport(QSizeF measured, QSize reported);

} // namespace EdgeWidgetRules
