/*
 * Checks the pure geometry of the floating panel on QRectF values in points. It covers which
 * screen a frame belongs to and how a frame is kept inside bounds. It also covers where the panel
 * first appears and how a restored frame is placed. Other cases check how content-height reports
 * and view changes resize the panel while keeping the side facing its screen edge. The rest check
 * how a frame moves after screens change, its stored text form, and the cross-fade timing curve.
 * Most cases use the two screens defined below.
 */
#include "app/PanelGeometry.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

using namespace PanelGeometry;

// Two side-by-side screens of 1000 × 700 points, the left one with a 30-point bar at its top.
const QRectF left(0, 30, 1000, 670);
// The right screen has no bar and starts where the left one ends, at x = 1000.
const QRectF right(1000, 0, 1000, 700);

// This formats a rect for failure messages, since QRectF has no gtest printer.
std::string show(const QRectF &r)
{
    return "(" + std::to_string(r.x()) + ", " + std::to_string(r.y()) + ", " + std::to_string(r.width()) + ", "
        + std::to_string(r.height()) + ")";
}

} // namespace

// Overlap area decides the screen, and ties go to the earlier screen. For example, 830 to 1170
// overlaps each screen by 170 points, so index 0 wins. With no overlap, the nearest centre wins,
// again earlier on a tie. With no screens there is no index.
TEST(PanelGeometryTest, ScreenForAFrame)
{
    struct Case
    {
        const char *name;
        QRectF rect;
        QList<QRectF> screens;
        std::optional<qsizetype> expected;
    } cases[] = {
        {"inside the second", {1200, 100, 340, 176}, {left, right}, 1},
        {"largest overlap", {900, 100, 340, 176}, {left, right}, 1},
        {"equal overlap goes to the earlier", {830, 100, 340, 176}, {left, right}, 0},
        {"off every screen: nearest centre", {2300, 900, 340, 176}, {left, right}, 1},
        {"off every screen, equal distance: the earlier", {830, -500, 340, 176}, {{0, 0, 1000, 700}, right}, 0},
        {"touching edges do not overlap", {-340, 100, 340, 176}, {left, right}, 0},
        {"no screens", {0, 0, 10, 10}, {}, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(screenIndexFor(c.rect, c.screens), c.expected) << c.name;
}

// A frame that overflows is pushed back in, and an oversized one is cut to the bounds. For
// example, x 900 + 340 overflows 1000, so x becomes 660, and y 650 becomes 700 − 176 = 524.
TEST(PanelGeometryTest, Constrained)
{
    const QRectF bounds(0, 30, 1000, 670);
    struct Case
    {
        const char *name;
        QRectF rect;
        QRectF expected;
    } cases[] = {
        {"inside stays", {100, 100, 340, 176}, {100, 100, 340, 176}},
        {"past the right and bottom", {900, 650, 340, 176}, {660, 524, 340, 176}},
        {"above the top and left", {-50, 0, 340, 176}, {0, 30, 340, 176}},
        {"wider than the bounds starts at their left", {300, 100, 1200, 176}, {0, 100, 1000, 176}},
        {"higher than the bounds starts at their top", {100, 300, 340, 900}, {100, 30, 340, 670}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(constrained(c.rect, bounds), c.expected) << c.name << " got " << show(constrained(c.rect, bounds));
}

// For the left screen, x = 1000 − 12 − 340 = 648 and y = 30 + 24 = 54.
TEST(PanelGeometryTest, FirstPlaceAndRestoredFrame)
{
    // 12 from the right and 24 below the top of the available area.
    EXPECT_EQ(defaultFrame(left, {340, 176}), QRectF(648, 54, 340, 176));
    // For the right screen, x = 2000 − 12 − 320 = 1668 and y = 0 + 24 = 24.
    EXPECT_EQ(defaultFrame(right, {320, 176}), QRectF(1668, 24, 320, 176));
    // A restored frame keeps its right and top edges.
    EXPECT_EQ(keepTopRight({100, 200, 300, 150}, {340, 176}), QRectF(60, 200, 340, 176));
}

// These cases show fractions rounded up (176.2 becomes 177) and small heights raised to 116. Zero,
// negative, NaN and infinite reports give nothing.
TEST(PanelGeometryTest, HeightReports)
{
    struct Case
    {
        double reported;
        std::optional<double> natural;
    } cases[] = {
        {100, 116},
        {176.2, 177},
        {400, 400},
        {0, std::nullopt},
        {-5, std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(naturalHeightFor(c.reported), c.natural) << c.reported;
}

// The frame sits on the left screen, whose usable height is 670.
TEST(PanelGeometryTest, ResizeKeepsTheSideFacingTheEdge)
{
    const QRectF frame(600, 100, 340, 176);
    struct Case
    {
        const char *name;
        double height;
        bool compact;
        ScreenEdge edge;
        // An empty result means the frame needs no change.
        std::optional<QRectF> expected;
    } cases[] = {
        {"right: top-right corner", 250, false, ScreenEdge::right, QRectF(600, 100, 340, 250)},
        {"top: top centre", 250, true, ScreenEdge::top, QRectF(610, 100, 320, 250)},
        {"left: top-left corner", 250, true, ScreenEdge::left, QRectF(600, 100, 320, 250)},
        {"compact moves a right-edge panel's left side by 20", 176, true, ScreenEdge::right,
         QRectF(620, 100, 320, 176)},
        {"within half a point: nothing", 176.5, false, ScreenEdge::right, std::nullopt},
        {"cut to the screen's height", 900, false, ScreenEdge::right, QRectF(600, 100, 340, 670)},
    };
    // Right edge keeps x + width (940), top keeps the centre (770 − 160 = 610) and left keeps x
    // (600). Compact width is 320, and 176.5 against 176 is within the half-point tolerance.
    for (const Case &c : cases) {
        EXPECT_EQ(frameForHeight(frame, c.height, c.compact, c.edge, {left, right}), c.expected) << c.name;
    }
    // Without screens the height is taken as it is.
    EXPECT_EQ(frameForHeight(frame, 900, false, ScreenEdge::right, {}), QRectF(600, 100, 340, 900));
}

// The detailed view is 740 × 550 here. It grows leftward from the panel's right edge at 1340,
// giving x = 600.
TEST(PanelGeometryTest, HistoryViewOnLowScreens)
{
    const QRectF panel(1000, 24, 340, 176);
    struct Case
    {
        const char *name;
        QRectF screen;
        QRectF expected;
    } cases[] = {
        {"700 high: fits below the top", {0, 0, 1440, 700}, {600, 24, 740, 550}},
        {"500 high: cut to 500 and filling it", {0, 0, 1440, 500}, {600, 0, 740, 500}},
    };
    // On a 500-high screen the height is cut to 500, and y moves to 0 so the frame fills the
    // screen.
    for (const Case &c : cases)
        EXPECT_EQ(frameForView(panel, detailedSize, ScreenEdge::right, {c.screen}), c.expected) << c.name;

    // Back to the quota view the top edge stays and the side facing the edge is kept.
    EXPECT_EQ(frameForView({600, 24, 740, 550}, {340, 176}, ScreenEdge::right, {{0, 0, 1440, 700}}),
              QRectF(1000, 24, 340, 176));
    // For the top edge the centre stays at 600 + 370 = 970, so x = 970 − 170 = 800.
    EXPECT_EQ(frameForView({600, 24, 740, 550}, {340, 176}, ScreenEdge::top, {{0, 0, 1440, 700}}),
              QRectF(800, 24, 340, 176));
    EXPECT_EQ(frameForView({600, 24, 740, 550}, {340, 176}, ScreenEdge::left, {{0, 0, 1440, 700}}),
              QRectF(600, 24, 340, 176));
}

// A frame left on a removed screen is fitted to the nearest remaining one. For example, x becomes
// 1000 − 340 = 660, and y moves below the 30-point bar.
TEST(PanelGeometryTest, RemovedDisplayMovesThePanelOntoTheNearestScreen)
{
    const QRectF onRight(1600, 24, 340, 176);
    const QRectF kept = frameAfterScreensChanged(onRight, {340, 176}, {left});
    EXPECT_EQ(fittedToScreens(kept, {left}), QRectF(660, 30, 340, 176));
    // A smaller screen cuts the content to its size, top edge kept.
    EXPECT_EQ(frameAfterScreensChanged({100, 50, 740, 550}, detailedSize, {{0, 0, 800, 500}}),
              QRectF(100, 50, 740, 500));
    // With no screens at all, the frame is returned unchanged.
    EXPECT_EQ(frameAfterScreensChanged(onRight, {340, 176}, {}), onRight);
}

// The text form is "{{x, y}, {w, h}}" and round-trips. Parsing also accepts it without spaces.
TEST(PanelGeometryTest, StoredFrameText)
{
    const QRectF frame(1568.5, -24, 340, 176);
    EXPECT_EQ(rectText(frame), QStringLiteral("{{1568.5, -24}, {340, 176}}"));
    EXPECT_EQ(rectFromText(rectText(frame)), frame);
    EXPECT_EQ(rectFromText(QStringLiteral("{{1,2},{3,4}}")), QRectF(1, 2, 3, 4));
    for (const char *bad : {"", "garbage", "{{0, 0}, {0, 10}}", "{{0, 0}, {10, -1}}", "{{nan, 0}, {1, 1}}",
                            "{{inf, 0}, {1, 1}}", "{{1, 2}, {3}}", "{{1, 2}, {3, 4}} extra"}) {
        // Empty or malformed text, a zero or negative size, non-finite numbers, a missing part and
        // trailing text all fail to parse.
        EXPECT_EQ(rectFromText(QString::fromLatin1(bad)), std::nullopt) << bad;
    }
}

// These cases show progress = elapsed / 0.2 clamped to [0, 1], and smoothstep as 3p² − 2p³. For
// example, 0.05 gives 0.25, then 3·0.0625 − 2·0.015625 = 0.15625.
TEST(PanelGeometryTest, CrossFadeSteps)
{
    struct Case
    {
        double elapsed;
        double progress;
        double smoothed;
    } cases[] = {
        {-0.1, 0, 0}, {0, 0, 0}, {0.05, 0.25, 0.15625}, {0.1, 0.5, 0.5}, {0.2, 1, 1}, {3, 1, 1},
    };
    for (const Case &c : cases) {
        EXPECT_DOUBLE_EQ(PanelTransition::progress(c.elapsed), c.progress) << c.elapsed;
        EXPECT_DOUBLE_EQ(PanelTransition::smoothstep(PanelTransition::progress(c.elapsed)), c.smoothed) << c.elapsed;
    }
    // A fade that began half-way in keeps going from where it was.
    const struct
    {
        double p, target, other;
    } steps[] = {{0, 0.4, 0.8}, {0.5, 0.7, 0.4}, {1, 1, 0}};
    for (const auto &s : steps) {
        // step moves each alpha linearly from its starting value to its end. Target goes 0.4 to 1
        // and other goes 0.8 to 0, so p = 0.5 gives 0.7 and 0.4.
        const PanelTransition::Alphas alphas = PanelTransition::step(0.4, 0.8, s.p);
        EXPECT_NEAR(alphas.target, s.target, 1e-12) << s.p;
        EXPECT_NEAR(alphas.other, s.other, 1e-12) << s.p;
    }
}
