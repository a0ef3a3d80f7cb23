/*
 * Tests the EdgePlacement functions through fixed cases on one 1440 × 875 available area. Each
 * case states the placement before a collapse, expansion or drag and the panel or dropped frame,
 * then checks the chosen edge, the docked flag, the natural size and the handle frame. prepare()
 * and afterDrag() produce a new Placement that handleFrame() turns into a rectangle.
 * expandedFrame() places the panel beside a widget, and reportedSize() filters size reports. Empty
 * screen lists are checked to leave the placement unchanged and give no frame.
 */
#include "app/EdgePlacement.h"

#include <gtest/gtest.h>
#include <limits>

using namespace EdgePlacement;

namespace {

// One screen whose available area starts below a 25 pt bar.
const QRectF visible(0, 25, 1440, 875);
const QList<QRectF> screens {visible};

// Builds a placement whose natural size is the edge's default, docked unless told otherwise, with
// an optional remembered collapsed frame.
Placement placement(ScreenEdge edge, std::optional<QRectF> collapsed = std::nullopt, bool docked = true)
{
    Placement p;
    p.edge = edge;
    p.naturalSize = defaultSize(edge);
    p.collapsedFrame = collapsed;
    p.docked = docked;
    return p;
}

// A quota panel of 340 × 176 at these distances from the left, top and right of the available area.
QRectF panelAt(double left, double top, double right)
{
    // For example, panelAt(200, 200, 200) gives (200, 225, 1040, 176), 200 pt in from each side
    // and 200 below the bar.
    return QRectF(visible.left() + left, visible.top() + top, visible.width() - left - right, 176);
}

} // namespace

TEST(EdgePlacementTest, CollapseChoosesEdgeAndDocking)
{
    // A remembered frame away from where these panels sit, so the cases count as moved rather than
    // as a return.
    const QRectF moved(0, 0, 48, 172);
    const struct
    {
        const char *name;
        Placement before;
        QRectF panel;
        ScreenEdge edge;
        bool docked;
        QRectF handle;
    } cases[] = {
        {"first collapse far from every edge docks left", placement(ScreenEdge::right), panelAt(300, 500, 500),
         ScreenEdge::left, true, QRectF(0, 525, 48, 172)},
        {"first collapse, equal distances: the current edge", placement(ScreenEdge::right), panelAt(200, 200, 200),
         ScreenEdge::right, true, QRectF(1392, 225, 48, 172)},
        {"equal distances, current edge top", placement(ScreenEdge::top), panelAt(200, 200, 200), ScreenEdge::top, true,
         QRectF(610, 25, 220, 32)},
        {"20 pt below the top and 20.3 pt from the right stays right", placement(ScreenEdge::right, moved),
         panelAt(1079.7, 20, 20.3), ScreenEdge::right, true, QRectF(1392, 45, 48, 172)},
        {"10 pt below the top, 30 from the right: top", placement(ScreenEdge::right, moved), panelAt(1070, 10, 30),
         ScreenEdge::top, true, QRectF(1130, 25, 220, 32)},
        {"moved into the middle: free at the panel's corner", placement(ScreenEdge::right, moved),
         panelAt(200, 200, 900), ScreenEdge::right, false, QRectF(492, 225, 48, 172)},
        {"free at the top: top centre", placement(ScreenEdge::top, moved), panelAt(200, 200, 900), ScreenEdge::top,
         false, QRectF(260, 225, 220, 32)},
    };
    for (const auto &c : cases) {
        // The expanded frame at (-1000, -1000) matches no panel here, so every case counts as
        // moved and the edge is chosen again from the panel's distances.
        const Placement after = prepare(c.before, c.panel, QRectF(-1000, -1000, 10, 10), screens);
        EXPECT_EQ(after.edge, c.edge) << c.name;
        EXPECT_EQ(after.docked, c.docked) << c.name;
        EXPECT_EQ(after.naturalSize, defaultSize(c.edge)) << c.name;
        ASSERT_TRUE(after.collapsedFrame) << c.name;
        // The collapsed frame takes the panel's top, for example 25 + 20 = 45 in the case that
        // stays right.
        EXPECT_EQ(after.collapsedFrame->top(), c.panel.top()) << c.name;
        EXPECT_EQ(handleFrame(after, c.panel, screens), c.handle) << c.name;
    }
}

TEST(EdgePlacementTest, CollapseRightAfterAnExpansionReturnsToThePreviousFrame)
{
    const QRectF previous(1392, 300, 48, 172);
    Placement before = placement(ScreenEdge::right, previous);
    before.naturalSize = QSizeF(48, 160);
    // 1440 − 340 = 1100 puts the panel's right side on the screen's right side, at the widget's
    // top of 300.
    const QRectF panel = expandedFrame(previous, ScreenEdge::right, {340, 176}, {}, screens);
    EXPECT_EQ(panel, QRectF(1100, 300, 340, 176));
    // Within a point of where the expansion put it counts as not moved.
    EXPECT_EQ(prepare(before, panel.translated(0.6, -0.8), panel, screens), before);
    // The handle keeps the remembered position but takes its size from naturalSize, which is 48 ×
    // 160 here and not the default.
    EXPECT_EQ(handleFrame(before, panel, screens), QRectF(1392, 300, 48, 160));
    // Without screens nothing changes and there is no frame.
    EXPECT_EQ(prepare(placement(ScreenEdge::left), panel, std::nullopt, {}), placement(ScreenEdge::left));
    EXPECT_FALSE(handleFrame(before, panel, {}));
}

TEST(EdgePlacementTest, ExpansionSitsBesideTheWidget)
{
    const struct
    {
        const char *name;
        ScreenEdge edge;
        QRectF anchor;
        QRectF expected;
    } cases[] = {
        {"right", ScreenEdge::right, QRectF(1392, 300, 48, 172), QRectF(1100, 300, 340, 176)},
        {"left", ScreenEdge::left, QRectF(0, 300, 48, 172), QRectF(0, 300, 340, 176)},
        {"top", ScreenEdge::top, QRectF(610, 25, 220, 32), QRectF(550, 25, 340, 176)},
        // Fitted into the screen: a widget low on the screen lifts the panel.
        {"lifted to fit the screen", ScreenEdge::right, QRectF(1392, 850, 48, 50), QRectF(1100, 724, 340, 176)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(expandedFrame(c.anchor, c.edge, {340, 176}, {}, screens), c.expected);
    }
    const QRectF current(5, 6, 7, 8);
    // With no screens there is nothing to fit into, so the current frame is returned as it is.
    EXPECT_EQ(expandedFrame(QRectF(0, 0, 48, 172), ScreenEdge::left, {340, 176}, current, {}), current);
}

TEST(EdgePlacementTest, DragEndDocksToTheNearestEdge)
{
    const QRectF saved(1392, 300, 48, 172);
    const struct
    {
        const char *name;
        Placement before;
        QRectF dropped;
        ScreenEdge edge;
        bool docked;
        QSizeF size;
        QRectF handle;
    } cases[] = {
        {"10 from the top, 20 from the left: top",
         placement(ScreenEdge::right, saved),
         QRectF(20, 35, 48, 172),
         ScreenEdge::top,
         true,
         {220, 32},
         QRectF(-66, 25, 220, 32)},
        {"a top widget dropped in the middle stays top, free",
         placement(ScreenEdge::top, saved),
         QRectF(600, 400, 220, 32),
         ScreenEdge::top,
         false,
         {220, 32},
         QRectF(600, 400, 220, 32)},
        {"near the right side",
         placement(ScreenEdge::left, saved),
         QRectF(1380, 400, 48, 172),
         ScreenEdge::right,
         true,
         {48, 172},
         QRectF(1392, 400, 48, 172)},
        {"equal distances: top before left",
         placement(ScreenEdge::right, saved),
         QRectF(5, 30, 48, 172),
         ScreenEdge::top,
         true,
         {220, 32},
         QRectF(-81, 25, 220, 32)},
    };
    for (const auto &c : cases) {
        const Placement after = afterDrag(c.before, c.dropped, screens);
        EXPECT_EQ(after.edge, c.edge) << c.name;
        EXPECT_EQ(after.docked, c.docked) << c.name;
        EXPECT_EQ(after.naturalSize, c.size) << c.name;
        const std::optional<QRectF> frame = handleFrame(after, {}, screens);
        ASSERT_TRUE(frame) << c.name;
        // The table holds the handle before clamping, so the expected value is pushed into the
        // available area the same way the code under test does it.
        EXPECT_EQ(*frame, constrained(c.handle, visible)) << c.name;
    }
    EXPECT_EQ(afterDrag(placement(ScreenEdge::left), QRectF(0, 0, 48, 172), {}), placement(ScreenEdge::left));
}

TEST(EdgePlacementTest, SizeReports)
{
    // A NaN width has to be rejected, like zero and negative widths.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        QSizeF reported;
        QSizeF natural;
        std::optional<QSizeF> taken;
    } cases[] = {
        {{63.2, 120}, {48, 172}, QSizeF(64, 120)}, {{63.9, 120.4}, {64, 120}, QSizeF(64, 121)},
        {{64.0, 120.6}, {64, 121}, std::nullopt},  {{0, 120}, {48, 172}, std::nullopt},
        {{nan, 120}, {48, 172}, std::nullopt},     {{-3, 120}, {48, 172}, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(reportedSize(c.reported, c.natural), c.taken) << c.reported.width() << "x" << c.reported.height();
}
