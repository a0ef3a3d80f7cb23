#include "app/widgets/DesktopAppearance.h"
#include "app/widgets/AppDelegate.h"
#include "app/widgets/PanelCrossFade.h"
#include "look/widgets/AppearancePalettes.h"
#include "look/widgets/FloatingQuotaPanel.h"
#include "look/widgets/PaletteColors.h"
#include "platform/widgets/DesktopPreferences.h"
#include "store/KavelinStore.h"
#include "store/widgets/ApplicationStoreServices.h"
#include "support/FakeDesktopPortal.h"
#include "support/PrivateSessionBusTest.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <gtest/gtest.h>
#include <memory>

namespace {

using TestSupport::processEventsUntil;

using namespace PortalSetting;

// The application's delegate in demo mode, started as the application
// starts it, with the desktop's preferences from a fake portal on a bus of
// the test's own.
class DesktopAppearanceTest : public PrivateSessionBusTest
{
protected:
    // Requires the platform palette to be light, so that a switch to dark is observable.
    void SetUp() override
    {
        PrivateSessionBusTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(m_portal.isRunning());
        ASSERT_EQ(Color::appearanceOf(m_platformPalette), Appearance::light);
    }
    // The delegate goes first because its reduceMotion lambda holds a raw pointer into
    // m_appearance. The global palette is restored because the application replaces it.
    void TearDown() override
    {
        m_delegate.reset();
        m_appearance.reset();
        m_preferences.reset();
        QApplication::setPalette(m_platformPalette);
    }

    // The preferences, once the portal has answered, then the delegate.
    void launch()
    {
        m_preferences = std::make_unique<DesktopPreferences>();
        // Waits until reading is over, so DesktopAppearance is built from the portal's answer.
        ASSERT_TRUE(processEventsUntil([&] { return !m_preferences->isReading(); }));
        m_appearance = std::make_unique<DesktopAppearance>(*m_preferences);
        AppDelegate::Services services;
        services.arguments = {QStringLiteral("--demo")};
        services.makeStore
            = [](bool demo) { return std::make_unique<KavelinStore>(demo, ApplicationStoreServices::make()); };
        services.quotaContent
            = [](KavelinStore &, AppDelegate::QuotaCallbacks) { return new QLabel(QStringLiteral("额度")); };
        services.handleContent = [](KavelinStore &, ScreenEdge, AppDelegate::HandleCallbacks) {
            return new QLabel(QStringLiteral("边缘"));
        };
        // The raw pointer is only valid while m_appearance lives, which is why TearDown destroys
        // the delegate first.
        services.reduceMotion = [appearance = m_appearance.get()] { return appearance->reduceMotion(); };
        services.terminate = [] {};
        services.trayIcon = false;
        m_delegate = std::make_unique<AppDelegate>(services);
        m_delegate->applicationDidFinishLaunching();
    }

    // Searches the top-level widgets by object name and returns null if none matches. panel()
    // dereferences the result unchecked.
    static QWidget *window(const char *name)
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == QLatin1String(name))
                return widget;
        }
        return nullptr;
    }
    static QWidget *panel() { return window("quotaPanel"); }
    static Appearance panelAppearance() { return Color::appearanceOf(panel()->palette()); }
    // The panel as it paints now: a spot of its glass beside the text.
    static Appearance paintedAppearance()
    {
        const QImage image = panel()->grab().toImage();
        // Samples the pixel 24 px in from the right edge and 12 down. A lightness below 128 on the
        // 0–255 scale counts as dark, so 40 gives dark and 200 gives light.
        return image.pixelColor(image.width() - 24, 12).lightness() < 128 ? Appearance::dark : Appearance::light;
    }

    void toggleEdge()
    {
        // Assumes the statusMenu window is a QMenu and triggers every action named toggleEdge.
        for (QAction *action : static_cast<QMenu *>(window("statusMenu"))->actions()) {
            if (action->objectName() == QLatin1String("toggleEdge"))
                action->trigger();
        }
    }
    // Asks the delegate's PanelCrossFade child whether a switch is animating right now.
    bool crossFading() const { return m_delegate->findChild<PanelCrossFade *>()->isTransitioning(); }

    TestSupport::TemporaryHome m_home;
    FakeDesktopPortal m_portal;
    const QPalette m_platformPalette = QApplication::palette();
    std::unique_ptr<DesktopPreferences> m_preferences;
    std::unique_ptr<DesktopAppearance> m_appearance;
    std::unique_ptr<AppDelegate> m_delegate;
};

} // namespace

TEST_F(DesktopAppearanceTest, RunningPanelTurnsDarkAndLightWithTheDesktop)
{
    // As the expectations trace, 1 yields dark, 2 yields light and 0 yields the platform palette.
    m_portal.set(appearanceGroup, colorScheme, uint(1));
    launch();
    EXPECT_EQ(panelAppearance(), Appearance::dark);
    EXPECT_EQ(paintedAppearance(), Appearance::dark);
    EXPECT_EQ(QApplication::palette(), AppearancePalettes::dark());

    m_portal.change(appearanceGroup, colorScheme, uint(2));
    ASSERT_TRUE(processEventsUntil([] { return panelAppearance() == Appearance::light; }));
    EXPECT_EQ(paintedAppearance(), Appearance::light);
    EXPECT_EQ(QApplication::palette(), AppearancePalettes::light());

    // Back to "no preference": the platform's palette again.
    m_portal.change(appearanceGroup, colorScheme, uint(1));
    ASSERT_TRUE(processEventsUntil([] { return panelAppearance() == Appearance::dark; }));
    m_portal.change(appearanceGroup, colorScheme, uint(0));
    ASSERT_TRUE(processEventsUntil([] { return panelAppearance() == Appearance::light; }));
    EXPECT_EQ(QApplication::palette(), m_platformPalette);
}

TEST_F(DesktopAppearanceTest, CrossFadeFollowsTheDesktopsAnimationSetting)
{
    const struct
    {
        const char *name;
        QVariant animations; // invalid: the portal lacks the setting (it gains them row by row)
        bool fades;
    } cases[] = {
        {"not said", {}, true},
        {"animations on", true, true},
        {"animations off", false, false},
    };
    // m_portal outlives the rows, so a value set in one row persists into the next. Calling
    // TearDown per row lets each launch build fresh objects.
    for (const auto &c : cases) {
        // Each row starts afresh: the quota panel shown, nothing saved.
        TestSupport::TemporaryHome home;
        if (c.animations.isValid())
            m_portal.set(interfaceGroup, enableAnimations, c.animations);
        launch();
        toggleEdge();
        EXPECT_EQ(crossFading(), c.fades) << c.name;
        // The animation setting alone never changes the palette.
        EXPECT_EQ(QApplication::palette(), m_platformPalette) << c.name;
        TearDown();
    }

    // Turned off while running: the next switch is immediate.
    m_portal.set(interfaceGroup, enableAnimations, true);
    launch();
    m_portal.change(interfaceGroup, enableAnimations, false);
    // Switching only after reduceMotion reports true shows that the cross-fade consults the
    // setting at switch time, not at launch.
    ASSERT_TRUE(processEventsUntil([&] { return m_appearance->reduceMotion(); }));
    toggleEdge();
    EXPECT_FALSE(crossFading());
}
