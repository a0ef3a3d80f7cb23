#include "look/ProviderBrandRotationClock.h"
#include "look/ProviderBrandRotationState.h"

#include <gtest/gtest.h>
#include <limits>
#include <numbers>

namespace {

constexpr double pi = std::numbers::pi;

} // namespace

TEST(ProviderBrandRotationClockTest, SamePeriodGivesTheSameAngleWhoeverAsks)
{
    ProviderBrandRotationClock clock;
    EXPECT_EQ(clock.phase(ProviderBrand::codex, 4.0, 100.0), 0.0);
    // A quarter period later, a quarter turn clockwise; an icon that starts now agrees.
    EXPECT_DOUBLE_EQ(clock.phase(ProviderBrand::codex, 4.0, 101.0), -pi / 2.0);
    EXPECT_DOUBLE_EQ(clock.phase(ProviderBrand::codex, 4.0, 101.0), -pi / 2.0);
    // Angles stay within one turn below zero.
    EXPECT_DOUBLE_EQ(clock.phase(ProviderBrand::codex, 4.0, 105.0), -pi / 2.0);
    EXPECT_EQ(clock.phase(ProviderBrand::codex, 4.0, 108.0), 0.0);
    // The other brand has a clock of its own.
    EXPECT_EQ(clock.phase(ProviderBrand::claude, 4.0, 101.0), 0.0);
}

TEST(ProviderBrandRotationClockTest, ChangedPeriodGoesOnFromTheAngleReached)
{
    ProviderBrandRotationClock clock;
    clock.phase(ProviderBrand::claude, 6.0, 10.0);
    // 1.5 s into a 6 s turn: a quarter turn. Switching to 3 s keeps that angle...
    EXPECT_DOUBLE_EQ(clock.phase(ProviderBrand::claude, 3.0, 11.5), -pi / 2.0);
    // ...and runs twice as fast from there.
    EXPECT_DOUBLE_EQ(clock.phase(ProviderBrand::claude, 3.0, 12.25), -pi);
    ASSERT_TRUE(clock.storedPhase(ProviderBrand::claude).has_value());
    EXPECT_EQ(clock.storedPhase(ProviderBrand::claude)->duration, 3.0);

    clock.reset(ProviderBrand::claude);
    EXPECT_FALSE(clock.storedPhase(ProviderBrand::claude).has_value());
    EXPECT_EQ(clock.phase(ProviderBrand::claude, 3.0, 50.0), 0.0);
}

TEST(ProviderBrandRotationStateTest, SpinsAtTheRequestedPeriodAndIgnoresAnUnchangedRequest)
{
    ProviderBrandRotationClock clock;
    clock.phase(ProviderBrand::codex, 8.0, 0.0); // another icon of the brand began at 0
    ProviderBrandRotationState state(ProviderBrand::codex, clock);
    EXPECT_FALSE(state.configure(ProviderBrand::codex, 8.0, true, 2.0));
    EXPECT_EQ(state.animatedDuration(), 8.0);
    EXPECT_DOUBLE_EQ(state.modelAngle(), -pi / 2.0); // joined in step
    EXPECT_DOUBLE_EQ(state.angleAt(4.0), -pi);
    EXPECT_TRUE(state.needsFrames(4.0));

    state.configure(ProviderBrand::codex, 8.0, true, 3.0);
    EXPECT_DOUBLE_EQ(state.modelAngle(), -pi / 2.0);
    EXPECT_DOUBLE_EQ(state.angleAt(4.0), -pi);
}

TEST(ProviderBrandRotationStateTest, PeriodGoingAwayTurnsBackUprightTheShortWay)
{
    ProviderBrandRotationClock clock;
    ProviderBrandRotationState state(ProviderBrand::claude, clock);
    state.configure(ProviderBrand::claude, 4.0, true, 0.0);
    // 3 s into a 4 s turn: three quarters clockwise, a quarter short of upright.
    state.configure(ProviderBrand::claude, std::nullopt, true, 3.0);
    EXPECT_FALSE(state.animatedDuration().has_value());
    EXPECT_FALSE(state.requestedDuration().has_value());
    EXPECT_FALSE(clock.storedPhase(ProviderBrand::claude).has_value());
    EXPECT_TRUE(state.isReturning(3.1));
    EXPECT_NEAR(state.angleAt(3.0), pi / 2.0, 1e-9);
    // Ease-out: more than half the way back at half the time.
    EXPECT_LT(state.angleAt(3.11), pi / 4.0);
    EXPECT_GT(state.angleAt(3.11), 0.0);
    EXPECT_EQ(state.angleAt(3.0 + ProviderBrandRotationState::returnSeconds), 0.0);
    EXPECT_FALSE(state.needsFrames(3.3));

    // Within a thousandth of a radian of upright it simply stops.
    state.configure(ProviderBrand::claude, 4.0, true, 10.0);
    state.configure(ProviderBrand::claude, std::nullopt, true, 10.0005);
    EXPECT_FALSE(state.isReturning(10.0005));
    EXPECT_EQ(state.angleAt(10.0005), 0.0);
}

TEST(ProviderBrandRotationStateTest, UnseenIconStandsUprightAndResumesAtTheClockAngle)
{
    ProviderBrandRotationClock clock;
    ProviderBrandRotationState state(ProviderBrand::codex, clock);
    state.configure(ProviderBrand::codex, 4.0, true, 0.0);
    state.update(false, 1.0);
    EXPECT_EQ(state.requestedDuration(), 4.0); // suspended, not forgotten
    EXPECT_FALSE(state.needsFrames(1.0)); // upright at once, no turn back
    EXPECT_EQ(state.angleAt(1.0), 0.0);
    state.update(true, 3.0);
    EXPECT_DOUBLE_EQ(state.angleAt(3.0), -1.5 * pi);

    // A new brand stops without the turn back.
    EXPECT_TRUE(state.configure(ProviderBrand::claude, std::nullopt, true, 3.5));
    EXPECT_EQ(state.brand(), ProviderBrand::claude);
    EXPECT_FALSE(state.needsFrames(3.5));
}

TEST(ProviderBrandRotationStateTest, PeriodsThatCannotTurnStandStill)
{
    for (const double period :
         {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        ProviderBrandRotationClock clock;
        clock.phase(ProviderBrand::codex, 4.0, 0.0);
        ProviderBrandRotationState state(ProviderBrand::codex, clock);
        state.configure(ProviderBrand::codex, period, true, 1.0);
        EXPECT_FALSE(state.requestedDuration().has_value()) << period;
        EXPECT_FALSE(state.needsFrames(1.0)) << period;
        EXPECT_FALSE(clock.storedPhase(ProviderBrand::codex).has_value()) << period;
    }
}
