/*
 * Checks that DesktopPreferences reads the desktop's color scheme and animation setting from a
 * faked settings portal and keeps following the changes the portal signals. When the portal is
 * absent or sends values it cannot use, it falls back to no preference and to an unknown animation
 * setting. Each test runs on a private session bus, so the fake portal is the only one.
 * readPreferences pumps events until the object reports that its first reads are done.
 */
#include "platform/widgets/DesktopPreferences.h"
#include "support/FakeDesktopPortal.h"
#include "support/PrivateSessionBusTest.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

using TestSupport::processEventsUntil;
using Scheme = DesktopPreferences::ColorScheme;

using namespace PortalSetting;

// Every test on a bus of its own, so that the portal it fakes is the only one.
class DesktopPreferencesTest : public PrivateSessionBusTest
{
protected:
    // The preferences once the first reads are answered.
    static std::unique_ptr<DesktopPreferences> readPreferences()
    {
        auto preferences = std::make_unique<DesktopPreferences>();
        // A failed wait is recorded, but the object is still returned, so the caller goes on to
        // check its values.
        EXPECT_TRUE(processEventsUntil([&] { return !preferences->isReading(); }));
        return preferences;
    }
};

} // namespace

TEST_F(DesktopPreferencesTest, ReadsTheLookAndTheMotionFromThePortal)
{
    const struct
    {
        const char *name;
        QVariant colorScheme; // invalid: the portal lacks the setting
        QVariant animations;
        Scheme expectedScheme;
        // std::nullopt means the setting is unknown, which is distinct from false, meaning
        // animations off.
        std::optional<bool> expectedAnimations;
    } cases[] = {
        {"dark, animations off", uint(1), false, Scheme::dark, false},
        {"light, animations on", uint(2), true, Scheme::light, true},
        {"no preference, no animation setting", uint(0), {}, Scheme::noPreference, std::nullopt},
        {"a scheme number it does not know", uint(7), true, Scheme::noPreference, true},
        {"values of the wrong type", QStringLiteral("1"), uint(0), Scheme::noPreference, std::nullopt},
        {"a portal without either setting", {}, {}, Scheme::noPreference, std::nullopt},
    };
    // Each case gets a fresh portal, so no setting leaks from one case into the next; an invalid
    // QVariant in a case leaves that setting unset.
    for (const auto &c : cases) {
        FakeDesktopPortal portal;
        ASSERT_TRUE(portal.isRunning()) << c.name;
        if (c.colorScheme.isValid())
            portal.set(appearanceGroup, colorScheme, c.colorScheme);
        if (c.animations.isValid())
            portal.set(interfaceGroup, enableAnimations, c.animations);
        const auto preferences = readPreferences();
        EXPECT_EQ(preferences->colorScheme(), c.expectedScheme) << c.name;
        EXPECT_EQ(preferences->animationsEnabled(), c.expectedAnimations) << c.name;
    }
}

TEST_F(DesktopPreferencesTest, WithoutAPortalNothingIsKnown)
{
    const auto preferences = readPreferences();
    EXPECT_EQ(preferences->colorScheme(), Scheme::noPreference);
    EXPECT_EQ(preferences->animationsEnabled(), std::nullopt);
}

TEST_F(DesktopPreferencesTest, FollowsTheDesktopWhileRunning)
{
    FakeDesktopPortal portal;
    portal.set(appearanceGroup, colorScheme, uint(1));
    portal.set(interfaceGroup, enableAnimations, true);
    const auto preferences = readPreferences();
    ASSERT_EQ(preferences->colorScheme(), Scheme::dark);
    int schemeChanges = 0;
    int motionChanges = 0;
    // The counters are connected only after the first reads, so they count only the changes the
    // portal signals.
    QObject::connect(preferences.get(), &DesktopPreferences::colorSchemeChanged, [&] { ++schemeChanges; });
    QObject::connect(preferences.get(), &DesktopPreferences::animationsEnabledChanged, [&] { ++motionChanges; });

    portal.change(appearanceGroup, colorScheme, uint(2));
    EXPECT_TRUE(processEventsUntil([&] { return preferences->colorScheme() == Scheme::light; }));
    portal.change(interfaceGroup, enableAnimations, false);
    EXPECT_TRUE(processEventsUntil([&] { return preferences->animationsEnabled() == false; }));
    // Another setting, and the same value again, change nothing; the scheme
    // back to "no preference" does. The last change shows the ones before have arrived.
    portal.change(interfaceGroup, QStringLiteral("gtk-theme"), QStringLiteral("Adwaita-dark"));
    portal.change(interfaceGroup, enableAnimations, false);
    portal.change(appearanceGroup, colorScheme, uint(0));
    EXPECT_TRUE(processEventsUntil([&] { return preferences->colorScheme() == Scheme::noPreference; }));
    // Two scheme changes, dark to light and then light to no preference; one motion change, on to
    // off. The repeated false and the unrelated gtk-theme key add no signal.
    EXPECT_EQ(schemeChanges, 2);
    EXPECT_EQ(motionChanges, 1);
    EXPECT_EQ(preferences->animationsEnabled(), false);
}

TEST_F(DesktopPreferencesTest, SlowPortalHoldsNothingUpAndALateAnswerUndoesNoChange)
{
    FakeDesktopPortal portal;
    portal.hold();
    portal.set(appearanceGroup, colorScheme, uint(2));
    portal.set(interfaceGroup, enableAnimations, true);
    const auto preferences = std::make_unique<DesktopPreferences>();
    // The portal holds both first reads unanswered, one for each setting.
    ASSERT_TRUE(processEventsUntil([&] { return portal.heldReads() == 2; }));
    EXPECT_TRUE(preferences->isReading());
    EXPECT_EQ(preferences->colorScheme(), Scheme::noPreference);
    EXPECT_EQ(preferences->animationsEnabled(), std::nullopt);

    // The desktop turns dark before the first answer comes; the answer still holds the light it read.
    portal.change(appearanceGroup, colorScheme, uint(1));
    EXPECT_TRUE(processEventsUntil([&] { return preferences->colorScheme() == Scheme::dark; }));
    // The stored value goes back to light without a change signal, so the held answer carries
    // light when released; the preferences must keep the dark that arrived later by signal.
    portal.set(appearanceGroup, colorScheme, uint(2));
    portal.release();
    EXPECT_TRUE(processEventsUntil([&] { return !preferences->isReading(); }));
    EXPECT_EQ(preferences->colorScheme(), Scheme::dark);
    // Animations got no change signal, so the released answer is what sets them to true.
    EXPECT_EQ(preferences->animationsEnabled(), true);
}
