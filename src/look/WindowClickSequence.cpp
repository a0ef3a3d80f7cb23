/*
 * Pairs each click with the remembered previous one. A failed pairing makes the new click the
 * remembered one; a successful pairing forgets both.
 */
#include "look/WindowClickSequence.h"

#include <cmath>

bool WindowClickSequence::completedClick(double timestamp, QPointF point, double doubleClickInterval)
{
    if (!std::isfinite(timestamp) || !std::isfinite(point.x()) || !std::isfinite(point.y())) {
        previous.reset();
        return false;
    }
    if (!previous) {
        previous = Click {timestamp, point};
        return false;
    }
    const double elapsed = timestamp - previous->timestamp;
    const double distance = std::hypot(point.x() - previous->point.x(), point.y() - previous->point.y());
    if (elapsed < 0.0 || elapsed > doubleClickInterval || distance > maximumDistance) {
        previous = Click {timestamp, point};
        return false;
    }
    // Clearing here makes a third quick click the first of a new pair.
    previous.reset();
    return true;
}
