/*
 * Holds one rotation phase per brand in a single shared instance, so every icon of a brand gets
 * the same angle at the same time. phase() anchors a brand on its first call, extrapolates
 * linearly while the period stays the same, and re-anchors at the angle reached when the period
 * changes.
 */
#include "look/ProviderBrandRotationClock.h"

#include <chrono>
#include <cmath>
#include <numbers>

namespace {

constexpr double fullTurn = 2.0 * std::numbers::pi;

} // namespace

ProviderBrandRotationClock &ProviderBrandRotationClock::shared()
{
    static ProviderBrandRotationClock instance;
    return instance;
}

double ProviderBrandRotationClock::mediaTime()
{
    // Only differences between these values are used, so the steady clock's epoch does not matter.
    const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double>(sinceStart).count();
}

double ProviderBrandRotationClock::phase(ProviderBrand brand, double duration, double time)
{
    std::optional<Phase> &stored = m_phases[providerBrandIndex(brand)];
    if (!stored) {
        stored = Phase {0.0, time, duration};
        // The first call for a brand anchors it upright at `time`.
        return 0.0;
    }
    if (stored->duration == duration)
        return std::fmod(stored->angle - fullTurn * (time - stored->time) / duration, fullTurn);
    // Advanced under the old period up to `time`, then stored as the new anchor. At 2 s with a 4 s
    // period this gives −π, and the new period continues from there.
    const double reached = stored->angle - fullTurn * (time - stored->time) / stored->duration;
    stored = Phase {std::fmod(reached, fullTurn), time, duration};
    return stored->angle;
}

void ProviderBrandRotationClock::reset(ProviderBrand brand)
{
    m_phases[providerBrandIndex(brand)].reset();
}
