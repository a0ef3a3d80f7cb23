#pragma once

#include <QFont>

// The fonts of the quota panel and the history view: the application font at
// a size in points (one point is one logical pixel) and a weight. The family
// is chosen here and nowhere else.
namespace PanelFonts {

enum class Digits {
    // The face's own digits. The panel's texts take these: the default sans of
    // these desktops writes its digits at one width.
    face,
    // Digits of one width, from a fallback face when the application's face
    // has none, so that figures changing in place do not shift their neighbours.
    tabular,
};

QFont font(int pointSize, QFont::Weight weight = QFont::Normal, Digits digits = Digits::face);

} // namespace PanelFonts
