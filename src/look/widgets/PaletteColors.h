#pragma once

#include "look/Palette.h"
#include "look/PointerTint.h"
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

// White: the knob of a switch.
QColor knob();
// The chosen segment of a picker, raised out of its track: white, faint in
// the dark so that it does not glare.
QColor chosenSegment(const QPalette &palette);
// A mid grey that shows on a light and on a dark menu alike, for marks drawn
// before any palette is known.
QColor neutralGray();

// A part's tint for the palette it paints with, at the tint's opacity.
QColor resolved(const Tint &tint, const QPalette &palette);
// A control's tint for its pointer state.
QColor resolved(const PointerTint &tint, const QPalette &palette, bool hovered, bool pressed);

} // namespace Color
