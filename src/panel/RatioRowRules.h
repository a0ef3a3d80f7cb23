#pragma once

#include "look/Tint.h"

#include <QString>
#include <optional>

enum class RatioGlyphKind {
    battery,
    hourglass,
};

// What one ratio row shows. A row may bring its own hover text and
// accessibility label in place of the ones made from its value.
struct RatioRowContent final
{
    RatioGlyphKind kind = RatioGlyphKind::battery;
    QString label;
    std::optional<double> remaining;
    QString unavailable;
    Tint color;
    std::optional<QString> tooltip;
    std::optional<QString> accessibilityLabel;

    bool operator==(const RatioRowContent &) const = default;
};

// What a ratio row shows of one percentage that runs from 100 down to 0,
// decided without a display. `remaining` may lie outside 0…100 or be absent.
namespace RatioRowRules {

// The number beside the bar: the percentage, or "—" without one.
QString valueText(std::optional<double> remaining);

// "额度剩余：37%", for hourglass rows with a line naming the phase
// ("前段", "中段", "后段"); `unavailable` alone without a value.
QString tooltip(RatioGlyphKind kind, const QString &label, std::optional<double> remaining, const QString &unavailable);
QString accessibilityLabel(const QString &label, std::optional<double> remaining, const QString &unavailable);

// The hourglass symbol: full on top from two thirds up, run down below one third.
QString hourglassSymbol(std::optional<double> remaining);

// The filled share of the battery, 0 to 1; nothing draws no fill at all.
std::optional<double> batteryFillFraction(std::optional<double> remaining);

// The filled share of the bar, 0 to 1; nothing draws the track alone.
std::optional<double> barFraction(std::optional<double> remaining);

} // namespace RatioRowRules
