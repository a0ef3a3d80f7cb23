#include "look/TextFit.h"

#include <algorithm>
#include <cmath>

qreal TextFit::scale(qreal naturalWidth, qreal room, qreal smallest)
{
    if (!(naturalWidth > room) || naturalWidth <= 0.0)
        return 1.0;
    return std::clamp(room / naturalWidth, smallest, 1.0);
}

int TextFit::boxWidth(qreal naturalWidth, int fixed, int width, qreal smallest)
{
    const qreal needed = std::max(naturalWidth, 0.0) * smallest;
    // A hair of rounding noise must not widen a box by a whole point.
    return std::max(width, fixed + int(std::ceil(needed - 1e-6)));
}
