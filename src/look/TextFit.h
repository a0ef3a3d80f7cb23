#pragma once

#include <QtGlobal>

// How a one-line text fits a width it may not have: it shrinks, down to a
// smallest scale, and whatever is still too wide widens its box instead of
// being cut.
namespace TextFit {

// The smallest scale the quota panel's and the edge widget's short texts take.
constexpr qreal minimumScale = 0.8;

// The scale a text of `naturalWidth` is drawn at in `room`: 1 when it fits,
// else as small as fits but never below `smallest`.
qreal scale(qreal naturalWidth, qreal room, qreal smallest = minimumScale);

// The whole points a box needs for the text beside `fixed` points of other
// content: at least `width`, more when the text at its smallest is still wider.
int boxWidth(qreal naturalWidth, int fixed, int width, qreal smallest = minimumScale);

} // namespace TextFit
