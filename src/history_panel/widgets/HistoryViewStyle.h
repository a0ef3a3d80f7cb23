#pragma once

#include <QFont>

// Fonts of the history view's widgets. Sizes are in points, which
// are the widgets' own logical pixels: a 13-point text sits in a 13-pixel
// font, as the panel's fixed layout is measured in them.
namespace HistoryViewStyle {

// The application's font at `size` and `weight`. With `tabularDigits` a family
// whose digits all have one width, so that figures changing in place do not
// shift their neighbours.
QFont font(int size, QFont::Weight weight = QFont::Normal, bool tabularDigits = false);

// Whether every digit of the font has the same advance.
bool hasTabularDigits(const QFont &font);

} // namespace HistoryViewStyle
