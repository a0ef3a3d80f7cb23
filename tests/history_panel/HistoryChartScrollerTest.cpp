/*
 * Tests HistoryChartScroller, which maps a timeline onto a horizontally scrolling document.
 * configure sets the earliest and latest dates, the visible duration and the wanted right-edge
 * date. arrange then turns a viewport size into an Arrangement and fixes pixelsPerSecond. scrolled
 * maps a scroll offset back to a visible end date, and the static wheelOffset turns wheel motion
 * into a new offset.
 */
#include "history_panel/HistoryChartScroller.h"

#include "HistoryPanelFixtures.h"

#include <gtest/gtest.h>

using namespace HistoryPanelFixtures;

namespace {

// Seconds in a day; with the 864-point viewport this gives 100 seconds per point.
constexpr double day = 86400.0;
// 864 points for one day: 100 seconds per point.
const QSizeF viewport(864, 300);

} // namespace

// For three days at 864 points a day, the document is 2592 wide, and an end at the latest date
// gives an offset of 2592 - 864 = 1728. An end past the latest is clamped to it. An end inside the
// first day keeps its date but pins the offset at 0.
TEST(HistoryChartScrollerTest, ArrangingTheTimeline)
{
    using Arrangement = HistoryChartScroller::Arrangement;
    const struct
    {
        const char *name;
        Date earliest;
        Date latest;
        double duration;
        Date end;
        Arrangement arrangement;
        Date visibleEnd;
    } cases[] = {
        {"three days, at the end", hours(-72), hours(0), day, hours(0), {2592, 300, 1728}, hours(0)},
        {"three days, a day back", hours(-72), hours(0), day, hours(-24), {2592, 300, 864}, hours(-24)},
        {"shorter than the span", hours(-3), hours(0), day, hours(0), {864, 300, 0}, hours(0)},
        {"an end past the latest", hours(-72), hours(0), day, hours(5), {2592, 300, 1728}, hours(0)},
        {"an end before the first span", hours(-72), hours(0), day, hours(-70), {2592, 300, 0}, hours(-70)},
        {"no duration", hours(-72), hours(0), 0, hours(0), {864 * 259200.0, 300, 864 * 259199.0}, hours(0)},
    };
    for (const auto &c : cases) {
        HistoryChartScroller scroller(hours(0));
        scroller.configure(c.earliest, c.latest, c.duration, c.end);
        const auto arrangement = scroller.arrange(viewport);
        ASSERT_TRUE(arrangement) << c.name;
        EXPECT_EQ(*arrangement, c.arrangement) << c.name;
        EXPECT_EQ(scroller.visibleEnd(), c.visibleEnd) << c.name;
    }
    HistoryChartScroller shorter(hours(0));
    shorter.configure(hours(-3), hours(0), day, hours(0));
    // A timeline shorter than one duration gets its start moved back to one duration before the
    // latest date.
    EXPECT_EQ(shorter.start(), hours(-24));
}

TEST(HistoryChartScrollerTest, ScrollsReportTheRightEdge)
{
    HistoryChartScroller scroller(hours(0));
    scroller.configure(hours(-72), hours(0), day, hours(0));
    // Nothing is reported before the first usable arrangement.
    EXPECT_FALSE(scroller.arrange(QSizeF(1, 300)));
    EXPECT_FALSE(scroller.arrange(QSizeF(864, 1)));
    EXPECT_EQ(scroller.pixelsPerSecond(), 0.0);
    EXPECT_FALSE(scroller.scrolled(0, 864));

    ASSERT_TRUE(scroller.arrange(viewport));
    // A point is 100 s: a move of one point is not reported, a move past it is.
    EXPECT_FALSE(scroller.scrolled(1727, 864));
    const auto moved = scroller.scrolled(1726.5, 864);
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, hours(0).addingSeconds(-150));
    EXPECT_EQ(scroller.visibleEnd(), *moved);
    // Never later than the latest date.
    EXPECT_EQ(scroller.scrolled(5000, 864), hours(0));

    // With 100 points per second, anything above 0.05 s counts.
    HistoryChartScroller fine(hours(0));
    // 8.64 s over 864 points is 100 points per second. So 4 points is 0.04 s and unreported, while
    // 6 points is 0.06 s and reported.
    fine.configure(hours(-1), hours(0), 8.64, hours(0));
    const auto arrangement = fine.arrange(viewport);
    ASSERT_TRUE(arrangement);
    EXPECT_FALSE(fine.scrolled(arrangement->offset - 4, 864));
    EXPECT_TRUE(fine.scrolled(arrangement->offset - 6, 864));

    // A resize keeps the right edge (now the latest date) and changes the scale.
    const auto resized = scroller.arrange(QSizeF(432, 300));
    ASSERT_TRUE(resized);
    EXPECT_EQ(scroller.pixelsPerSecond(), 432 / day);
    EXPECT_EQ(resized->offset, 864);
}

TEST(HistoryChartScrollerTest, WheelMotion)
{
    const struct
    {
        const char *name;
        double dx;
        double dy;
        bool precise;
        std::optional<double> offset;
    } cases[] = {
        {"a wheel notch towards earlier dates", 0, 1, false, 488},
        {"a trackpad unit", 0, 1, true, 499},
        {"towards later dates", 0, -1, false, 512},
        {"sideways motion is the platform's", 0.02, 3, false, std::nullopt},
        {"no motion", 0, 0.01, false, std::nullopt},
        {"not past the start", 0, 100, false, 0},
        {"not past the end", 0, -100, false, 1000},
    };
    // The offset is 500 in a 1864-wide document with an 864-wide viewport, so the offset can range
    // from 0 to 1000. A notch moves 12 points, a precise unit moves 1, and larger moves clamp to
    // that range.
    for (const auto &c : cases)
        EXPECT_EQ(HistoryChartScroller::wheelOffset(c.dx, c.dy, c.precise, 500, 1864, 864), c.offset) << c.name;
}
