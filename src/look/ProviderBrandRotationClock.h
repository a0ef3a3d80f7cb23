#pragma once

#include "quota/ProviderBrand.h"

#include <array>
#include <optional>

// Keeps every icon of one brand turning in step: the angle of a brand at a
// given time depends only on when its rotation began and on its periods
// since, never on when a particular icon started. Main thread only.
class ProviderBrandRotationClock final
{
public:
    static ProviderBrandRotationClock &shared();

    // Seconds on the monotonic clock that icon rotations run on.
    static double mediaTime();

    // Angle in radians (in -2π...0) of `brand` at `time` for a period of
    // `duration` seconds. A changed period goes on from the angle reached,
    // so the icon changes speed without a jump.
    double phase(ProviderBrand brand, double duration, double time);
    // The next rotation of the brand starts upright.
    void reset(ProviderBrand brand);

    struct Phase
    {
        double angle = 0.0;
        double time = 0.0;
        double duration = 0.0;
    };
    std::optional<Phase> storedPhase(ProviderBrand brand) const { return m_phases[providerBrandIndex(brand)]; }

private:
    std::array<std::optional<Phase>, 2> m_phases;
};
