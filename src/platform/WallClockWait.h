#pragma once

#include "platform/Date.h"

#include <algorithm>

// A wait that ends at a wall-clock instant, with how long it was set for.
// After the clock is set back, the end lies as far ahead as the clock went
// back, and whatever waits for it waits that much longer: `pullBack` keeps the
// end no further from now than the wait itself. A step forward changes nothing.
class WallClockWait final
{
public:
    void set(Date from, double seconds)
    {
        m_end = from.addingSeconds(seconds);
        m_seconds = seconds;
    }
    // Over at once, whatever it was set for.
    void clear() { m_end = Date::distantPast(); }
    // The wall clock was set, or the machine woke.
    void pullBack(Date now) { m_end = std::min(m_end, now.addingSeconds(m_seconds)); }

    bool isOver(Date now) const { return now >= m_end; }
    Date end() const { return m_end; }

private:
    Date m_end = Date::distantPast();
    double m_seconds = 0.0;
};
