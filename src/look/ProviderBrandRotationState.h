#pragma once

#include "look/ProviderBrandRotationClock.h"
#include "quota/ProviderBrand.h"

#include <optional>

// The rotation of one brand icon: idle (upright), spinning at a requested
// period, suspended (a period is wanted but the icon cannot be seen, so it
// stands upright and costs nothing) or turning back to upright after the
// period went away. Times are media times in seconds; angles are radians,
// growing counter-clockwise, so a spinning logo turns clockwise.
class ProviderBrandRotationState final
{
public:
    static constexpr double returnSeconds = 0.22;

    explicit ProviderBrandRotationState(ProviderBrand brand,
                                        ProviderBrandRotationClock &clock = ProviderBrandRotationClock::shared());

    ProviderBrand brand() const { return m_brand; }
    std::optional<double> requestedDuration() const { return m_requestedDuration; }
    // The period of the rotation in progress; nothing while none is.
    std::optional<double> animatedDuration() const { return m_animatedDuration; }

    // Takes a brand and a period (nothing, not finite or not positive: stand
    // still and forget the brand's phase). True when the brand changed.
    bool configure(ProviderBrand brand, std::optional<double> duration, bool canAnimate, double now);
    // Starts, re-times or stops the rotation for what is wanted and whether the icon can be seen.
    void update(bool canAnimate, double now);
    // Ends a rotation; with `returnUpright` a turned logo goes back the short way.
    void stop(bool returnUpright, double now);

    // The angle shown at `now`.
    double angleAt(double now) const;
    // The angle the logo rests at: where the running rotation began, else upright.
    double modelAngle() const { return m_modelAngle; }
    bool isReturning(double now) const;
    bool needsFrames(double now) const { return m_animatedDuration.has_value() || isReturning(now); }

private:
    struct Return
    {
        double fromAngle;
        double startTime;
    };

    double rotationAngleAt(double now) const;

    ProviderBrandRotationClock &m_clock;
    ProviderBrand m_brand;
    std::optional<double> m_requestedDuration;
    std::optional<double> m_animatedDuration;
    double m_rotationStartAngle = 0.0;
    double m_rotationStartTime = 0.0;
    double m_modelAngle = 0.0;
    std::optional<Return> m_return;
};
