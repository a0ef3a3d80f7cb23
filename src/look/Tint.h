#pragma once

#include "look/Palette.h"

// What colour a part of the panel takes, decided before there is a widget to
// draw it: the platform's text colours, its orange, or a palette colour.
// Widgets resolve it against their palette when they paint.
struct Tint final
{
    enum class Kind {
        primary,
        secondary,
        orange,
        palette,
    };

    Kind kind = Kind::primary;
    // Meaningful only for Kind::palette.
    PaletteColor color = PaletteColor::codexGreen;

    static constexpr Tint primary() { return {Kind::primary, PaletteColor::codexGreen}; }
    static constexpr Tint secondary() { return {Kind::secondary, PaletteColor::codexGreen}; }
    static constexpr Tint orange() { return {Kind::orange, PaletteColor::codexGreen}; }
    static constexpr Tint of(PaletteColor color) { return {Kind::palette, color}; }

    constexpr bool operator==(const Tint &other) const
    {
        return kind == other.kind && (kind != Kind::palette || color == other.color);
    }
};
