#pragma once

#include "look/Palette.h"

// What colour a part of a window takes, decided before there is a widget to
// draw it: the platform's text colours, its orange, the window's own colour
// or a palette colour, at an opacity. Widgets resolve it against their palette when they paint, so
// it follows the appearance.
struct Tint final
{
    enum class Kind {
        primary,
        // The dimmed foreground of secondary texts, grid lines and the window controls.
        secondary,
        orange,
        // The window's background, for a ground that hides what lies under it.
        window,
        palette,
    };

    Kind kind = Kind::primary;
    // Meaningful only for Kind::palette.
    PaletteColor color = PaletteColor::codexGreen;
    // Multiplies the resolved colour's alpha; taken between 0 and 1.
    double opacity = 1.0;

    static constexpr Tint primary() { return {Kind::primary}; }
    static constexpr Tint secondary() { return {Kind::secondary}; }
    static constexpr Tint orange() { return {Kind::orange}; }
    static constexpr Tint window() { return {Kind::window}; }
    static constexpr Tint of(PaletteColor color) { return {Kind::palette, color}; }

    constexpr Tint withOpacity(double value) const { return {kind, color, value}; }

    constexpr bool operator==(const Tint &other) const
    {
        return kind == other.kind && (kind != Kind::palette || color == other.color) && opacity == other.opacity;
    }
};
