#pragma once

#include <QPalette>

// The application's own light and dark palettes, set when the desktop asks
// for one of the two looks: every view then repaints as on any palette change,
// and the palette colours resolve by the window colour's lightness.
namespace AppearancePalettes {

QPalette light();
QPalette dark();

} // namespace AppearancePalettes
