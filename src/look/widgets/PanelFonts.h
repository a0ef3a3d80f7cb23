#pragma once

#include <QFont>

// The panel's fonts: the application font at a size in points of the panel
// (one point is one logical pixel) and a weight. The default sans of these
// desktops writes its digits at one width, so numbers that change in place
// do not shift.
namespace PanelFonts {

QFont font(int pointSize, QFont::Weight weight = QFont::Normal);

} // namespace PanelFonts
