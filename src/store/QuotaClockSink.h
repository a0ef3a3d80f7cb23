#pragma once

// What the store needs of a view's widget clock: the quota panel and the edge
// widget each own one and register it with the store, which holds it weakly
// and stops it when the view's clock flag turns false. The implementing class
// must also derive from QObject, so that the store notices when it is gone.
class QuotaClockSink
{
public:
    virtual ~QuotaClockSink() = default;

    // Assign the input "mode stopped, no providers"; schedules nothing by itself.
    virtual void setStoppedInput() = 0;
    // Drop a pending tick and, unless stopped, take the next one from the input.
    virtual void restart() = 0;

protected:
    QuotaClockSink() = default;
    QuotaClockSink(const QuotaClockSink &) = default;
    QuotaClockSink &operator=(const QuotaClockSink &) = default;
};
