/*
 * Checks popover placement in two ways. The first is pure arithmetic against a fixed 1000 by 800
 * screen with a 340 by 320 popover: the popover takes the requested side, flips when only the
 * other side has room, and is pushed back inside at the left or right edge. The second opens real
 * arrowed bubbles on the primary screen, checking their side and that the arrow touches the
 * control. A bubble's window mask also follows the shared CompositingWatch while the bubble is
 * open.
 */
#include "look/widgets/Popover.h"
#include "look/widgets/CompositingWatch.h"

#include <QApplication>
#include <QScreen>
#include <gtest/gtest.h>

using Side = Popover::Side;

TEST(PopoverTest, APlainPopoverHangsBesideItsControlAndStaysOnTheScreen)
{
    const QRect screen(0, 0, 1000, 800);
    const struct
    {
        const char *name;
        QRect anchor;
        Side side;
        QPoint expected;
    } cases[] = {
        {"below", {500, 100, 24, 26}, Side::below, {341, 132}},
        {"above", {500, 600, 24, 26}, Side::above, {341, 274}},
        {"no room below: above instead", {500, 700, 24, 26}, Side::below, {341, 374}},
        {"no room above: below instead", {500, 10, 24, 26}, Side::above, {341, 42}},
        {"pushed inside at the right edge", {980, 100, 20, 20}, Side::below, {660, 126}},
        {"pushed inside at the left edge", {0, 100, 20, 20}, Side::below, {0, 126}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Popover::placement(c.anchor, QSize(340, 320), c.side, screen), c.expected) << c.name;
}

TEST(PopoverTest, ABubbleTakesItsSideUnlessOnlyTheOtherHasRoomAndTouchesItsControlWithTheArrow)
{
    // Uses the real screen's available area, so every anchor is placed relative to it.
    const QRect area = QApplication::primaryScreen()->availableGeometry();
    const int middle = area.center().y();
    const struct
    {
        const char *name;
        int anchorTop;
        Side side;
        bool above;
    } cases[] = {
        {"above, with room", middle, Side::above, true},
        {"above, without room there", area.top() + 10, Side::above, false},
        {"below, with room", middle, Side::below, false},
        {"below, without room there", area.bottom() - 40, Side::below, true},
    };
    for (const auto &c : cases) {
        QWidget anchor;
        anchor.setGeometry(area.left() + 200, c.anchorTop, 60, 30);
        anchor.show();
        auto *content = new QWidget;
        content->setFixedSize(200, 150);
        Popover popover(content, &anchor, {.side = c.side});
        popover.open(&anchor);
        const QRect control(anchor.mapToGlobal(QPoint()), anchor.size());
        EXPECT_EQ(popover.opensAbove(), c.above) << c.name;
        // The bubble's height is the content's 150 pixels plus the arrow.
        EXPECT_EQ(popover.height(), 150 + Popover::arrowHeight) << c.name;
        // QRect's bottom is inclusive, so these checks mean the bubble meets the control with no
        // gap.
        if (c.above)
            EXPECT_EQ(popover.geometry().bottom(), control.top() - 1) << c.name;
        else
            EXPECT_EQ(popover.geometry().top(), control.bottom() + 1) << c.name;
        popover.close();
    }
}

TEST(PopoverTest, ABubbleCutsItsShapeOnlyWhileNoCompositingManagerRuns)
{
    CompositingWatch &watch = CompositingWatch::instance();
    // With no X display the watch starts false; the test then drives it by hand.
    ASSERT_FALSE(watch.needsShapedCorners()); // no X display here
    QWidget anchor;
    const QRect area = QApplication::primaryScreen()->availableGeometry();
    anchor.setGeometry(area.left() + 200, area.center().y(), 60, 30);
    anchor.show();
    auto *content = new QWidget;
    content->setFixedSize(200, 150);
    Popover popover(content, &anchor, {});

    // Opened while none runs, then one starts and ends again while it is open.
    watch.setNeedsShapedCorners(true);
    popover.open(&anchor);
    const QRegion shaped = popover.mask();
    // With shaped corners the corner pixel is cut while the centre stays. Turning the need off
    // clears the mask for the whole window, and turning it on again restores the same region.
    EXPECT_FALSE(shaped.contains(QPoint(0, 0)));
    EXPECT_TRUE(shaped.contains(popover.rect().center()));
    watch.setNeedsShapedCorners(false);
    EXPECT_TRUE(popover.mask().isEmpty());
    watch.setNeedsShapedCorners(true);
    EXPECT_EQ(popover.mask(), shaped);
    // The watch is a single shared instance, so it is put back to false before the test ends.
    watch.setNeedsShapedCorners(false);
    popover.close();
}
