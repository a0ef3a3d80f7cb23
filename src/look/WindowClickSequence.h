#pragma once

#include <QPointF>
#include <optional>

// Recognises double clicks of a panel, which its pointer-interaction views
// share: two clicks count when the second comes no earlier than the first,
// at most one double-click interval later and at most 6 points away (both
// limits inclusive). A third click starts a new sequence.
struct WindowClickSequence final
{
    struct Click
    {
        double timestamp;
        QPointF point;
    };

    static constexpr double maximumDistance = 6.0;

    // The last click that did not complete a double click.
    std::optional<Click> previous;

    // Timestamps in seconds, points in screen coordinates. True when this
    // click completes a double click. Non-finite input clears the sequence.
    bool completedClick(double timestamp, QPointF point, double doubleClickInterval);
};
