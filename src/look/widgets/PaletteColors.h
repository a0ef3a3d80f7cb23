#pragma once

#include "look/Palette.h"
#include "look/Tint.h"

#include <QColor>
#include <QPalette>

// The palette colours resolved for the palette a widget paints with. Call
// these at paint time: widgets repaint on a palette or theme change by
// themselves, and pick up the other appearance then.
namespace Color {

Appearance appearanceOf(const QPalette &palette);
QColor resolved(PaletteColor color, const QPalette &palette);

// Text colours of the platform: the primary one, and the dimmer one that
// secondary texts and the window controls use.
QColor label(const QPalette &palette);
QColor secondaryLabel(const QPalette &palette);
// The platform's orange, for warnings that are no error.
QColor orange(const QPalette &palette);

// A part's tint for the palette it paints with, at the tint's opacity.
QColor resolved(const Tint &tint, const QPalette &palette);

} // namespace Color
