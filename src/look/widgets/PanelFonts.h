#pragma once

#include <QFont>
#include <QStringList>

// The fonts of the program: the quota panel, the history view and every other
// widget. The faces are chosen here and nowhere else, whatever the locale:
// left to the desktop's fallback, Han under a non-Chinese locale would come out
// in the Japanese forms and "：" would sit in the middle of its cell.
namespace PanelFonts {

// Noto Sans CJK SC writes the Han in the mainland forms and has Latin letters
// and equal-width digits drawn to match; DejaVu Sans stands behind it for what
// it lacks, and for a machine without it.
QStringList families();

// Gives the application font the program's faces, at the size the desktop
// chose, so that menus, tooltips and dialogues write in them too. Called once
// the application object exists.
void useApplicationFaces();

// Both faces write every digit at one width, so figures that change in place
// do not shift their neighbours whichever is asked for; `tabular` marks the
// texts that rely on it.
enum class Digits {
    face,
    tabular,
};

// The program's faces at a size in points (one point is one logical pixel)
// and a weight.
QFont font(int pointSize, QFont::Weight weight = QFont::Normal, Digits digits = Digits::face);

} // namespace PanelFonts
