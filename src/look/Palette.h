#pragma once

// The program's own accent colours, each with one value for a light and one
// for a dark appearance. Which one a colour takes is decided when it is
// drawn, from the palette of the widget that draws it, so a change of theme
// needs no new colour objects.
enum class PaletteColor {
    codexGreen,
    claudeOrange,
    claudeBrandOrange,
    timeBlue,
    paceYellow,
    paceRed,
    websitePurple,
};

enum class Appearance {
    light,
    dark,
};

// Red, green and blue from 0 to 1; every palette colour is opaque.
struct PaletteComponents final
{
    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;

    bool operator==(const PaletteComponents &) const = default;
};

PaletteComponents paletteComponents(PaletteColor color, Appearance appearance);

// A window background of this colour (components 0 to 255) reads as dark
// when its lightness is below one half.
Appearance appearanceOfWindowColor(int red, int green, int blue);
