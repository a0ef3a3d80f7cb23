#pragma once

#include "look/WindowClickSequence.h"

#include <QPointF>
#include <optional>

// One press on a pointer-interaction view, fed event by event: the press,
// each move and the release (or its loss). The press turns into a drag once
// the pointer has moved 5 points from where it went down; from then on the
// window follows the pointer, placed at its origin plus the distance moved,
// so it does not jump by the threshold. A press that never dragged is a click.
class WindowPointerTracking final
{
public:
    static constexpr double dragThreshold = 5.0;

    enum class Outcome {
        none,
        doubleClick,
        drag,
    };

    bool isTracking() const { return m_tracking; }
    bool isDragging() const { return m_dragging; }

    // The press at `screenPoint` while the window's origin is `windowOrigin`.
    void press(QPointF screenPoint, QPointF windowOrigin, double timestamp);

    // Where the window goes for the pointer at `screenPoint`; nothing while
    // the press has not become a drag, or for a point that is not finite.
    std::optional<QPointF> moveTo(QPointF screenPoint);

    // The button went up (after moveTo with the release point). A drag
    // clears the click history; a click counts towards a double click only
    // while the window is still visible.
    Outcome release(bool windowVisible, WindowClickSequence &clicks, double doubleClickInterval);

    // The press ended without a release: the window was hidden or the button
    // came up where the view could not hear it. The click history is cleared;
    // a press that had become a drag still ends as one.
    Outcome cancel(WindowClickSequence &clicks);

private:
    bool m_tracking = false;
    bool m_dragging = false;
    QPointF m_start;
    QPointF m_origin;
    double m_timestamp = 0.0;
};
