#pragma once

#include "look/HistoryColor.h"

#include <QColor>
#include <QFont>
#include <QPalette>

// Colours and fonts of the history view's widgets. Sizes are in points, which
// are the widgets' own logical pixels: a 13-point text sits in a 13-pixel
// font, as the panel's fixed layout is measured in them.
namespace HistoryViewStyle {

// A colour of the panel resolved for the palette the widget paints with.
QColor color(const HistoryColor &color, const QPalette &palette);

// The application's font at `size` and `weight`. With `tabularDigits` a family
// whose digits all have one width, so that figures changing in place do not
// shift their neighbours.
QFont font(int size, QFont::Weight weight = QFont::Normal, bool tabularDigits = false);

// Whether every digit of the font has the same advance.
bool hasTabularDigits(const QFont &font);

} // namespace HistoryViewStyle
