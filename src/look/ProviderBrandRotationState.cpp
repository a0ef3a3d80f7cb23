/*
 * Tracks one icon's rotation: whether it turns, from which start angle and time, and any ease back
 * to upright after it stops. configure sets the brand and the requested period, then calls update.
 * update takes its start angle from the shared clock, so icons of one brand stay in step. stop
 * records a return that angleAt eases from the last angle to zero.
 */
#include "look/ProviderBrandRotationState.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double fullTurn = 2.0 * std::numbers::pi;
constexpr double uprightTolerance = 0.001;

// The ease-out timing curve: a cubic Bézier through (0, 0), (0, 0), (0.58, 1), (1, 1).
double easeOut(double progress)
{
    // The negated test also sends NaN to 0.
    if (!(progress > 0.0))
        return 0.0;
    if (progress >= 1.0)
        return 1.0;
    const auto bezier = [](double t, double p1, double p2) {
        const double u = 1.0 - t;
        return 3.0 * u * u * t * p1 + 3.0 * u * t * t * p2 + t * t * t;
    };
    double low = 0.0;
    double high = 1.0;
    // Forty bisection steps find the t whose x equals the progress, to within 2^-40. The curve's y
    // at that t is the eased value.
    for (int i = 0; i < 40; ++i) {
        const double mid = (low + high) / 2.0;
        (bezier(mid, 0.0, 0.58) < progress ? low : high) = mid;
    }
    return bezier((low + high) / 2.0, 0.0, 1.0);
}

} // namespace

ProviderBrandRotationState::ProviderBrandRotationState(ProviderBrand brand, ProviderBrandRotationClock &clock)
    : m_clock(clock), m_brand(brand)
{
}

bool ProviderBrandRotationState::configure(ProviderBrand brand, std::optional<double> duration, bool canAnimate,
                                           double now)
{
    const bool brandChanged = brand != m_brand;
    if (brandChanged) {
        // A brand change stops without a return, so the old brand's angle is not eased under the
        // new one.
        stop(false, now);
        m_brand = brand;
    }
    // A missing, non-finite, zero or negative period means no rotation, and the clock reset makes
    // the next rotation start upright.
    if (!duration || !std::isfinite(*duration) || !(*duration > 0.0)) {
        m_requestedDuration.reset();
        m_clock.reset(m_brand);
    } else {
        m_requestedDuration = duration;
    }
    update(canAnimate, now);
    return brandChanged;
}

void ProviderBrandRotationState::update(bool canAnimate, double now)
{
    if (!canAnimate) {
        stop(false, now);
        return;
    }
    if (!m_requestedDuration) {
        stop(true, now);
        return;
    }
    const double duration = *m_requestedDuration;
    // The same period already animating leaves the running rotation untouched instead of
    // restarting it.
    if (m_animatedDuration == duration)
        return;
    const double angle = m_clock.phase(m_brand, duration, now);
    m_rotationStartAngle = angle;
    m_rotationStartTime = now;
    m_animatedDuration = duration;
    m_modelAngle = angle;
    // Rotating again cancels any unfinished return.
    m_return.reset();
}

void ProviderBrandRotationState::stop(bool returnUpright, double now)
{
    // When not rotating, an ongoing return survives unless returnUpright is false.
    if (!m_animatedDuration) {
        if (!returnUpright)
            m_return.reset();
        return;
    }
    const double raw = rotationAngleAt(now);
    // atan2 folds the angle into (−π, π], so the return takes the shorter way: −3π/2 becomes π/2.
    const double current = std::atan2(std::sin(raw), std::cos(raw));
    m_animatedDuration.reset();
    m_modelAngle = 0.0;
    if (!returnUpright || std::abs(current) <= uprightTolerance)
        m_return.reset();
    else
        m_return = Return {current, now};
}

double ProviderBrandRotationState::rotationAngleAt(double now) const
{
    // Only called while m_animatedDuration is set.
    return m_rotationStartAngle - fullTurn * (now - m_rotationStartTime) / *m_animatedDuration;
}

bool ProviderBrandRotationState::isReturning(double now) const
{
    return m_return && now - m_return->startTime < returnSeconds;
}

double ProviderBrandRotationState::angleAt(double now) const
{
    if (m_animatedDuration)
        return rotationAngleAt(now);
    if (isReturning(now)) {
        const double progress = std::clamp((now - m_return->startTime) / returnSeconds, 0.0, 1.0);
        // progress 0 gives fromAngle, and 1 gives 0.
        return m_return->fromAngle * (1.0 - easeOut(progress));
    }
    return 0.0;
}
