/*
 * Turns one remaining percentage into the texts and glyph fills a ratio row draws. Each function
 * takes the optional value itself and handles its absence. The texts go through percentageLabel
 * for clamping and rounding, while the glyph functions check 0 and 100 on their own.
 */
#include "panel/RatioRowRules.h"

#include "panel/PanelTexts.h"

#include <algorithm>
#include <cmath>

namespace RatioRowRules {

QString valueText(std::optional<double> remaining)
{
    return remaining ? percentageLabel(*remaining) : QStringLiteral("—");
}

// Battery rows get only the value line; hourglass rows add the phase.
QString tooltip(RatioGlyphKind kind, const QString &label, std::optional<double> remaining, const QString &unavailable)
{
    if (!remaining)
        return unavailable;
    QString text = label + QStringLiteral("：") + percentageLabel(*remaining);
    if (kind == RatioGlyphKind::hourglass) {
        const double r = *remaining;
        // Thresholds are inclusive on both outer phases: 70 is 前段, 50 is 中段, exactly 100/3 is 后段.
        const QString phase = r >= 200.0 / 3.0 ? QStringLiteral("前段")
            : r <= 100.0 / 3.0                 ? QStringLiteral("后段")
                                               : QStringLiteral("中段");
        text += QStringLiteral("\n沙漏阶段：") + phase;
    }
    return text;
}

QString accessibilityLabel(const QString &label, std::optional<double> remaining, const QString &unavailable)
{
    return remaining ? label + QLatin1Char(' ') + percentageLabel(*remaining) : unavailable;
}

// Values at or above 100 and below 0 are settled before dividing. Then 80 gives the top-filled
// glyph, 50 the plain one, and 20 or exactly one third the bottom-filled one.
QString hourglassSymbol(std::optional<double> remaining)
{
    if (!remaining || !std::isfinite(*remaining))
        return QStringLiteral("hourglass");
    const double r = *remaining;
    if (r >= 100.0)
        return QStringLiteral("hourglass.tophalf.filled");
    if (r < 0.0)
        return QStringLiteral("hourglass.bottomhalf.filled");
    if (r / 100.0 >= 2.0 / 3.0)
        return QStringLiteral("hourglass.tophalf.filled");
    if (r / 100.0 > 1.0 / 3.0)
        return QStringLiteral("hourglass");
    return QStringLiteral("hourglass.bottomhalf.filled");
}

// Zero and negative values draw no fill at all rather than an empty one; 37 gives 0.37 and 150
// gives 1.
std::optional<double> batteryFillFraction(std::optional<double> remaining)
{
    if (!remaining || !std::isfinite(*remaining) || *remaining < 0.0)
        return std::nullopt;
    if (*remaining >= 100.0)
        return 1.0;
    const double fraction = *remaining / 100.0;
    return fraction == 0.0 ? std::nullopt : std::optional<double>(fraction);
}

// Absent gives nothing, zero or less gives 0, and values above 100 fill the whole bar: 250 gives
// 1.
std::optional<double> barFraction(std::optional<double> remaining)
{
    if (!remaining)
        return std::nullopt;
    // Not a number fills nothing, like any value below zero.
    const double r = *remaining;
    if (!(r > 0.0))
        return 0.0;
    return std::min(r, 100.0) / 100.0;
}

} // namespace RatioRowRules
