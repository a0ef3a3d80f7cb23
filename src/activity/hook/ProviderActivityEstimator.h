#pragma once

#include "activity/hook/ProviderActivityState.h"

#include <deque>

// Turns successive readings of one provider into a state with a token rate
// that decays with the time constant: a steady stream of r weighted tokens per
// second reads as r, a burst fades away. Owned and updated by one thread.
class ProviderActivityEstimator final
{
public:
    // The activity worker uses 20 seconds.
    explicit ProviderActivityEstimator(double timeConstant = 20.0) : m_timeConstant(timeConstant) { }

    // Takes the reading at `now` (seconds since 1970). A delta already held is
    // not counted again, so a source may repeat its deltas on every read.
    ProviderActivityState update(const ProviderActivityReading &reading, double now);

    double timeConstant() const { return m_timeConstant; }
    // Accepted deltas, oldest accepted first.
    const std::deque<ActivityTokenDelta> &samples() const { return m_samples; }

    static constexpr size_t maximumSamples = 1024;

private:
    double m_timeConstant;
    std::deque<ActivityTokenDelta> m_samples;
};
