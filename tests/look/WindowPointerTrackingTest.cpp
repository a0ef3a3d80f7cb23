/*
 * Checks the pointer logic behind moving a window by hand and spotting double clicks, with no
 * widgets involved. WindowClickSequence remembers at most one earlier click in previous and
 * reports a completed pair when a new click lands within the interval and the distance. A
 * completed pair empties previous, and a failed one replaces it. WindowPointerTracking follows one
 * press: moving five points or more turns it into a drag that yields new window origins. Release
 * or cancel ends the press, reports its outcome and feeds the shared click sequence.
 */
#include "look/WindowPointerTracking.h"
#include "look/WindowClickSequence.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

// Double-click interval in seconds, shared by every case.
constexpr double interval = 0.5;
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

} // namespace

TEST(WindowClickSequenceTest, SecondClickCompletesWithinIntervalAndDistance)
{
    // Each case follows a first click at 10.0 s and (100, 100). The diagonal (3.6, 4.8) is 6.0
    // points away since 3.6² + 4.8² = 36. The cases treat both the 6.0 distance and the 0.5 s
    // interval as inside, and a second click earlier than the first never pairs.
    struct Case
    {
        const char *name;
        double secondTime;
        QPointF secondPoint;
        bool completes;
    } cases[] = {
        {"0.2 s and 6.0 pt apart", 10.2, {106.0, 100.0}, true}, {"6.1 pt apart", 10.2, {106.1, 100.0}, false},
        {"6.0 pt on a diagonal", 10.2, {103.6, 104.8}, true},   {"exactly the interval", 10.5, {100.0, 100.0}, true},
        {"past the interval", 10.5001, {100.0, 100.0}, false},  {"same instant", 10.0, {100.0, 100.0}, true},
        {"earlier than the first", 9.9, {100.0, 100.0}, false},
    };
    for (const Case &c : cases) {
        WindowClickSequence clicks;
        // A lone click never completes.
        EXPECT_FALSE(clicks.completedClick(10.0, {100.0, 100.0}, interval)) << c.name;
        EXPECT_EQ(clicks.completedClick(c.secondTime, c.secondPoint, interval), c.completes) << c.name;
        if (c.completes) {
            EXPECT_FALSE(clicks.previous.has_value()) << c.name;
        } else {
            // The second click becomes the new first one.
            ASSERT_TRUE(clicks.previous.has_value()) << c.name;
            EXPECT_EQ(clicks.previous->timestamp, c.secondTime) << c.name;
            EXPECT_EQ(clicks.previous->point, c.secondPoint) << c.name;
        }
    }
}

TEST(WindowClickSequenceTest, ThreeQuickClicksMakeOneDoubleClick)
{
    WindowClickSequence clicks;
    EXPECT_FALSE(clicks.completedClick(1.0, {5, 5}, interval));
    EXPECT_TRUE(clicks.completedClick(1.1, {5, 5}, interval));
    // The pair completed at 1.1 emptied previous, so 1.2 starts a new pair, which 1.3 completes.
    EXPECT_FALSE(clicks.completedClick(1.2, {5, 5}, interval));
    EXPECT_TRUE(clicks.completedClick(1.3, {5, 5}, interval));
}

TEST(WindowClickSequenceTest, NonFiniteInputClearsTheSequence)
{
    const struct
    {
        const char *name;
        double timestamp;
        QPointF point;
    } inputs[] = {{"time not a number", notANumber, {0, 0}},
                  {"infinite time", infinity, {0, 0}},
                  {"x not a number", 1.1, {notANumber, 0}},
                  {"infinite y", 1.1, {0, -infinity}}};
    for (const auto &input : inputs) {
        SCOPED_TRACE(input.name);
        WindowClickSequence clicks;
        // Seeds previous so the test can see the bad input clear it.
        clicks.completedClick(1.0, {0, 0}, interval);
        EXPECT_FALSE(clicks.completedClick(input.timestamp, input.point, interval));
        EXPECT_FALSE(clicks.previous.has_value());
        // Nothing to pair with afterwards.
        EXPECT_FALSE(clicks.completedClick(1.2, {0, 0}, interval));
    }
}

TEST(WindowPointerTrackingTest, PressBecomesADragAtFivePoints)
{
    // Distances are Euclidean and five points counts as a drag: (3, 4) is exactly 5, while (2.9,
    // 4) is about 4.94.
    struct Case
    {
        const char *name;
        QPointF moveBy;
        bool drags;
    } cases[] = {
        {"just short across", {4.9, 0.0}, false},
        {"five across", {5.0, 0.0}, true},
        {"five up", {0.0, -5.0}, true},
        {"five on a slant", {3.0, 4.0}, true},
        {"just short on a slant", {2.9, 4.0}, false},
    };
    const QPointF press(200.0, 300.0);
    const QPointF origin(50.0, 60.0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WindowPointerTracking tracking;
        // The press records the pointer point, the window origin and the time.
        tracking.press(press, origin, 1.0);
        const std::optional<QPointF> placed = tracking.moveTo(press + c.moveBy);
        EXPECT_EQ(placed.has_value(), c.drags) << c.moveBy.x() << "," << c.moveBy.y();
        if (placed) {
            // The window moves by the whole pointer offset from the press, not by the offset less
            // the threshold.
            EXPECT_EQ(*placed, origin + c.moveBy); // no jump by the threshold
        }
        WindowClickSequence clicks;
        // The first argument is true while the window is still visible; a drag reports drag and a
        // short move reports none.
        const auto outcome = tracking.release(true, clicks, interval);
        EXPECT_EQ(outcome, c.drags ? WindowPointerTracking::Outcome::drag : WindowPointerTracking::Outcome::none);
        EXPECT_FALSE(tracking.isTracking());
    }
}

TEST(WindowPointerTrackingTest, DragStaysADragAndFollowsThePointer)
{
    WindowPointerTracking tracking;
    tracking.press({0, 0}, {10, 10}, 0.0);
    ASSERT_TRUE(tracking.moveTo({6, 0}).has_value());
    // Back near the press point: still dragging, the window follows.
    EXPECT_EQ(tracking.moveTo({1, 1}), QPointF(11, 11));
    // A non-finite point gives no position but does not end the drag.
    EXPECT_EQ(tracking.moveTo({1, std::numeric_limits<double>::quiet_NaN()}), std::nullopt);
    EXPECT_TRUE(tracking.isDragging());
}

TEST(WindowPointerTrackingTest, ClicksAndDragsFeedTheSharedSequence)
{
    using Outcome = WindowPointerTracking::Outcome;
    WindowClickSequence clicks;
    WindowPointerTracking tracking;

    // Two clicks: a double click on the second release.
    tracking.press({10, 10}, {0, 0}, 1.0);
    // The first release records a click; the second, 0.2 s later and 2 points away, completes the
    // pair.
    EXPECT_EQ(tracking.release(true, clicks, interval), Outcome::none);
    tracking.press({12, 10}, {0, 0}, 1.2);
    EXPECT_EQ(tracking.release(true, clicks, interval), Outcome::doubleClick);

    // A drag between two clicks breaks the pair.
    tracking.press({10, 10}, {0, 0}, 2.0);
    tracking.release(true, clicks, interval);
    tracking.press({10, 10}, {0, 0}, 2.1);
    tracking.moveTo({30, 10});
    EXPECT_EQ(tracking.release(true, clicks, interval), Outcome::drag);
    tracking.press({10, 10}, {0, 0}, 2.2);
    // This click is only 0.2 s after the one at 2.0, yet it pairs with nothing because of the drag
    // in between.
    EXPECT_EQ(tracking.release(true, clicks, interval), Outcome::none);

    // A click released after the window was hidden counts for nothing.
    clicks = {};
    tracking.press({10, 10}, {0, 0}, 3.0);
    // Released with false, the click is not recorded at all.
    EXPECT_EQ(tracking.release(false, clicks, interval), Outcome::none);
    EXPECT_FALSE(clicks.previous.has_value());
}

TEST(WindowPointerTrackingTest, PressEndedWithoutReleaseClearsClicksAndStillReportsADrag)
{
    using Outcome = WindowPointerTracking::Outcome;
    WindowClickSequence clicks;
    // Seeds a previous click so cancelling can be seen to clear it.
    clicks.completedClick(1.0, {10, 10}, interval);

    WindowPointerTracking tracking;
    tracking.press({10, 10}, {0, 0}, 1.1);
    EXPECT_EQ(tracking.cancel(clicks), Outcome::none);
    EXPECT_FALSE(clicks.previous.has_value());

    tracking.press({10, 10}, {0, 0}, 1.2);
    tracking.moveTo({20, 10});
    EXPECT_EQ(tracking.cancel(clicks), Outcome::drag);
    // Cancel ends tracking, so the drag is reported only the first time.
    EXPECT_EQ(tracking.cancel(clicks), Outcome::none); // once only
}
