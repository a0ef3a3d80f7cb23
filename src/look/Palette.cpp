/*
 * Maps each accent colour to fixed light and dark RGB components and chooses an appearance from a
 * window colour. entryOf holds both variants, and paletteComponents picks one by appearance.
 */
#include "look/Palette.h"

#include <algorithm>

namespace {

struct Entry
{
    PaletteComponents light;
    PaletteComponents dark;
};

Entry entryOf(PaletteColor color)
{
    switch (color) {
    case PaletteColor::codexGreen:
        return {{0.08, 0.48, 0.32}, {0.35, 0.81, 0.61}};
    case PaletteColor::claudeOrange:
        return {{0.72, 0.34, 0.17}, {0.96, 0.64, 0.45}};
    case PaletteColor::claudeBrandOrange:
        return {{0.851, 0.467, 0.341}, {0.96, 0.64, 0.45}};
    case PaletteColor::timeBlue:
        return {{0.13, 0.39, 0.74}, {0.42, 0.68, 1.0}};
    case PaletteColor::paceYellow:
        return {{0.66, 0.43, 0.03}, {1.0, 0.8, 0.3}};
    case PaletteColor::paceRed:
        return {{0.77, 0.18, 0.22}, {1.0, 0.43, 0.45}};
    case PaletteColor::websitePurple:
        return {{0.53, 0.32, 0.78}, {0.74, 0.58, 0.98}};
    }
    // A value outside the enumerators gives all-zero components, which is black.
    return {};
}

} // namespace

PaletteComponents paletteComponents(PaletteColor color, Appearance appearance)
{
    const Entry entry = entryOf(color);
    return appearance == Appearance::dark ? entry.dark : entry.light;
}

Appearance appearanceOfWindowColor(int red, int green, int blue)
{
    // HSL lightness, twice over to stay in integers: (max + min) / 2 < 255 / 2.
    const int sum = std::max({red, green, blue}) + std::min({red, green, blue});
    // (30, 30, 30) sums to 60 and is dark. (240, 240, 240) sums to 480 and is light. A max of 128
    // and a min of 127 sum to exactly 255, which is light.
    return sum < 255 ? Appearance::dark : Appearance::light;
}
