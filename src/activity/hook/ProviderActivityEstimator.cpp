/*
 * Keeps a deque of accepted token deltas and turns them into an exponentially decayed rate on each
 * reading. Each update drops samples outside the time window, adds new positive deltas not already
 * held, and trims the deque to maximumSamples. It then sums each sample's value weighted by
 * exp(-age/timeConstant).
 */
#include "activity/hook/ProviderActivityEstimator.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double futureTolerance = 2.0;
constexpr double largestValue = 1'000'000'000.0;

double valueOf(const ActivityTokenDelta &delta)
{
    return delta.weightedTokens ? *delta.weightedTokens : static_cast<double>(delta.tokens);
}

bool hasPositiveAmount(const ActivityTokenDelta &delta)
{
    return delta.weightedTokens ? *delta.weightedTokens > 0 : delta.tokens > 0;
}

} // namespace

ProviderActivityState ProviderActivityEstimator::update(const ProviderActivityReading &reading, double now)
{
    ProviderActivityState state;
    state.lastTaskEventAt = reading.lastTaskEventAt;
    state.isPaused = reading.isPaused;

    // With nothing running, a later task starts from an empty history.
    if (reading.runningSessionIDs.empty()) {
        m_samples.clear();
        state.statusNote = reading.statusNote;
        return state;
    }

    // Samples older than six time constants (120 s at 20 s) weigh under exp(-6), about 0.25%, and
    // are dropped.
    const double cutoff = now - 6.0 * m_timeConstant;
    const double latest = now + futureTolerance;
    std::erase_if(m_samples,
                  [&](const ActivityTokenDelta &sample) { return sample.at <= cutoff || sample.at > latest; });

    for (const ActivityTokenDelta &delta : reading.tokenDeltas) {
        const double value = valueOf(delta);
        // NaN fails every comparison below and is never accepted.
        if (!hasPositiveAmount(delta) || !(value <= largestValue) || !(delta.at > cutoff) || !(delta.at <= latest))
            continue;
        // Exact equality, including sessionID and time, marks a delta as repeated.
        if (std::find(m_samples.begin(), m_samples.end(), delta) != m_samples.end())
            continue;
        m_samples.push_back(delta);
    }
    // The oldest accepted samples go first.
    while (m_samples.size() > maximumSamples)
        m_samples.pop_front();

    double sum = 0;
    for (const ActivityTokenDelta &sample : m_samples)
        sum += valueOf(sample) * std::exp(-std::max(now - sample.at, 0.0) / m_timeConstant);
    // Example with time constant 20: 100 weighted tokens just now give 100/20 = 5.0; ten seconds
    // later they give 100·exp(-0.5)/20 ≈ 3.0.
    const double rate = std::round(sum / m_timeConstant * 10.0) / 10.0;

    state.runningTaskCount = static_cast<int>(reading.runningSessionIDs.size());
    if (rate > 0)
        state.tokensPerSecond = rate;
    return state;
}
