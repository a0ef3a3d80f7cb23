#pragma once

#include "look/Palette.h"

#include <variant>

// The platform's text colours, which the palette does not hold.
enum class HistoryTextColor {
    primary,
    // The dimmed foreground of secondary texts, grid lines and plan changes.
    secondary,
};

// A colour of the history panel as data. The view resolves it when it
// paints, so it follows the appearance: a palette colour with
// Color::resolved, a text colour with Color::label or Color::secondaryLabel,
// then `opacity` as its alpha.
struct HistoryColor
{
    using Source = std::variant<PaletteColor, HistoryTextColor>;

    Source source = HistoryTextColor::primary;
    double opacity = 1.0;

    HistoryColor withOpacity(double value) const { return HistoryColor {source, value}; }
    bool operator==(const HistoryColor &) const = default;
};
