/*
 * Runs one press through press, then moveTo, then release or cancel. A finished click goes to the
 * shared WindowClickSequence, so a double click can span two separate presses.
 */
#include "look/WindowPointerTracking.h"

#include <cmath>

void WindowPointerTracking::press(QPointF screenPoint, QPointF windowOrigin, double timestamp)
{
    m_tracking = true;
    m_dragging = false;
    m_start = screenPoint;
    m_origin = windowOrigin;
    m_timestamp = timestamp;
}

std::optional<QPointF> WindowPointerTracking::moveTo(QPointF screenPoint)
{
    if (!m_tracking || !std::isfinite(screenPoint.x()) || !std::isfinite(screenPoint.y()))
        return std::nullopt;
    const QPointF distance = screenPoint - m_start;
    // Once set, dragging stays on even if the pointer comes back inside the threshold. For
    // example, a move of (3, 4) from the press is exactly 5 points and starts the drag.
    if (!m_dragging && std::hypot(distance.x(), distance.y()) >= dragThreshold)
        m_dragging = true;
    if (!m_dragging)
        return std::nullopt;
    return m_origin + distance;
}

WindowPointerTracking::Outcome WindowPointerTracking::release(bool windowVisible, WindowClickSequence &clicks,
                                                              double doubleClickInterval)
{
    if (!m_tracking)
        return Outcome::none;
    m_tracking = false;
    if (m_dragging) {
        clicks = {};
        return Outcome::drag;
    }
    if (!windowVisible)
        return Outcome::none;
    // The click is timed and placed at the press, not at the release.
    return clicks.completedClick(m_timestamp, m_start, doubleClickInterval) ? Outcome::doubleClick : Outcome::none;
}

WindowPointerTracking::Outcome WindowPointerTracking::cancel(WindowClickSequence &clicks)
{
    if (!m_tracking)
        return Outcome::none;
    m_tracking = false;
    clicks = {};
    return m_dragging ? Outcome::drag : Outcome::none;
}
