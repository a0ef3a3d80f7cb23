/*
 * Checks the cross-fade that swaps one floating panel window for another. show(target, other,
 * animated) reveals the target and hides the other, switching at once unless a fade is asked for,
 * the other window is visible and reduced motion is off. During a fade, the window going away
 * ignores presses. Cancel stops the fade where it stands, and finish jumps to its end. The fixture
 * starts with m_panel shown and m_handle hidden, each holding a press-counting child.
 */
#include "app/widgets/PanelCrossFade.h"
#include "look/widgets/FloatingQuotaPanel.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QMouseEvent>
#include <gtest/gtest.h>

namespace {

using TestSupport::processEventsUntil;

// Counts the presses that reach it.
class PressCounter final : public QWidget
{
public:
    using QWidget::QWidget;
    // This counts presses delivered to this widget since the fixture was built; it is never reset
    // between presses.
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *) override { ++presses; }
};

// The quota panel shown and the edge widget's window hidden, each with a
// content that counts the presses reaching it.
class PanelCrossFadeTest : public ::testing::Test
{
protected:
    PanelCrossFadeTest()
    {
        for (FloatingQuotaPanel *window : {&m_panel, &m_handle})
            window->resize(100, 100);
        m_panel.orderFrontRegardless();
    }

    // This sends one synthetic left press at (5, 5) straight to the content and returns the
    // running count. An unchanged count means the press was not taken.
    static int press(PressCounter &content)
    {
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&content, &event);
        return content.presses;
    }

    // The windows are declared before the content pointers, so the parents exist when the children
    // are built.
    FloatingQuotaPanel m_panel;
    FloatingQuotaPanel m_handle;
    // The content widgets are parented to the windows and go away with them.
    PressCounter *m_panelContent = new PressCounter(&m_panel);
    PressCounter *m_handleContent = new PressCounter(&m_handle);
    bool m_reduceMotion = false;
    // m_fade is declared last, so it is destroyed before the windows it fades. Its callback reads
    // m_reduceMotion at call time, so a case can change it before each show.
    PanelCrossFade m_fade {[this] { return m_reduceMotion; }};
};

} // namespace

TEST_F(PanelCrossFadeTest, SwitchesAtOnceUnlessAFadeIsAskedForAndCanBeSeen)
{
    const struct
    {
        const char *name;
        bool animated;
        bool otherVisible;
        bool reduceMotion;
    } cases[] = {
        {"not animated", false, true, false},
        {"the other window already hidden", true, false, false},
        {"the desktop asks for less motion", true, true, true},
    };
    // Each case resets the handle to hidden and sets the panel's visibility before showing,
    // because the previous case left the handle visible.
    for (const auto &c : cases) {
        m_handle.hide();
        m_panel.setVisible(c.otherVisible);
        m_reduceMotion = c.reduceMotion;
        m_fade.show(&m_handle, &m_panel, c.animated);
        EXPECT_FALSE(m_fade.isTransitioning()) << c.name;
        EXPECT_TRUE(m_handle.isVisible()) << c.name;
        EXPECT_FALSE(m_panel.isVisible()) << c.name;
        // Switching at once leaves both opacities at 1.0 instead of starting a fade.
        EXPECT_EQ(m_handle.windowOpacity(), 1.0) << c.name;
        EXPECT_EQ(m_panel.windowOpacity(), 1.0) << c.name;
    }
}

TEST_F(PanelCrossFadeTest, TheFadingWindowTakesNoPointerInputUntilTheFadeEnds)
{
    m_fade.show(&m_handle, &m_panel, true);
    EXPECT_TRUE(m_fade.isTransitioning());
    EXPECT_TRUE(m_handle.isVisible());
    // The fade starts with the target visible at opacity 0, while the panel being hidden is still
    // shown.
    EXPECT_EQ(m_handle.windowOpacity(), 0.0);
    // The panel fading out takes no press; the handle fading in takes presses at once.
    EXPECT_EQ(press(*m_panelContent), 0);
    EXPECT_EQ(press(*m_handleContent), 1);

    // After the fade ends the outgoing panel is hidden, and both opacities are back at 1.0 for the
    // next show.
    EXPECT_TRUE(processEventsUntil([&] { return !m_fade.isTransitioning(); }));
    EXPECT_FALSE(m_panel.isVisible());
    EXPECT_EQ(m_handle.windowOpacity(), 1.0);
    EXPECT_EQ(m_panel.windowOpacity(), 1.0);
}

TEST_F(PanelCrossFadeTest, CancelLeavesTheFadeWhereItStandsAndFinishJumpsToItsEnd)
{
    m_fade.show(&m_handle, &m_panel, true);
    // This waits until the fade is partway, so the cancel below stops it in the middle.
    EXPECT_TRUE(processEventsUntil([&] { return m_handle.windowOpacity() > 0.2; }));
    // Cancel leaves the handle's partial opacity and the panel visible, and the panel accepts
    // presses again.
    m_fade.cancelPanelTransition();
    const double stoppedAt = m_handle.windowOpacity();
    EXPECT_FALSE(m_fade.isTransitioning());
    EXPECT_LT(stoppedAt, 1.0);
    EXPECT_TRUE(m_panel.isVisible());
    EXPECT_EQ(press(*m_panelContent), 1);

    // A finish without a running fade changes nothing.
    m_fade.finishPendingTransition();
    EXPECT_TRUE(m_panel.isVisible());
    EXPECT_EQ(m_handle.windowOpacity(), stoppedAt);

    m_fade.show(&m_handle, &m_panel, true);
    // A new fade continues from the stopped opacity rather than restarting at 0.
    EXPECT_EQ(m_handle.windowOpacity(), stoppedAt);
    // Finish jumps to the end state: the panel is hidden and both opacities are 1.0.
    m_fade.finishPendingTransition();
    EXPECT_FALSE(m_fade.isTransitioning());
    EXPECT_FALSE(m_panel.isVisible());
    EXPECT_EQ(m_handle.windowOpacity(), 1.0);
    EXPECT_EQ(m_panel.windowOpacity(), 1.0);
}
