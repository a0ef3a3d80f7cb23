#include "history_panel/widgets/HistoryChartScrollView.h"

#include "HistoryPanelFixtures.h"

#include <QScrollBar>
#include <gtest/gtest.h>

#include <limits>

using namespace HistoryPanelFixtures;

namespace {

// A scroll view of `width` points over a timeline from `earliest` to `latest`.
struct ScrollFixture
{
    ScrollFixture(int width, Date earliest, Date latest, double duration)
    {
        QObject::connect(&view, &HistoryChartScrollView::visibleEndChanged, [this](Date end) { reported.append(end); });
        view.resize(width, 300);
        view.configure(earliest, latest, duration, latest);
        view.show();
    }

    QScrollBar *bar() { return view.horizontalScrollBar(); }

    HistoryChartScrollView view;
    // What the view told its owner after the user scrolled.
    QList<Date> reported;
};

} // namespace

TEST(HistoryChartScrollViewTest, TheFarRightIsTheLatestDateAtEveryWidthAndScale)
{
    // Two years of history up to an end with a fraction of a second.
    const Date latest = hours(24 * 800).addingSeconds(0.375);
    const Date earliest = latest.addingSeconds(-2 * 365 * 86400.0);
    const struct
    {
        const char *name;
        double duration;
    } scales[] = {
        {"day", 86400.0},
        {"week", 604800.0},
        {"month", 30 * 86400.0},
        {"year", 365 * 86400.0},
    };
    for (const auto &scale : scales) {
        for (int width = 640; width < 700; ++width) {
            SCOPED_TRACE(::testing::Message() << scale.name << " at " << width << " points");
            ScrollFixture fixture(width, earliest, latest, scale.duration);
            ASSERT_GT(fixture.bar()->maximum(), 0);
            EXPECT_EQ(fixture.bar()->value(), fixture.bar()->maximum());
            // Half a viewport back, then all the way to the right again.
            fixture.bar()->setValue(fixture.bar()->maximum() - width / 2);
            fixture.bar()->setValue(fixture.bar()->maximum());
            ASSERT_EQ(fixture.reported.size(), 2);
            EXPECT_EQ(fixture.reported.last(), latest);
            EXPECT_EQ(fixture.view.scroller().visibleEnd(), latest);
            // Right next to the end and back: still the latest date, though less than a point's time apart.
            fixture.bar()->setValue(fixture.bar()->maximum() - 1);
            fixture.bar()->setValue(fixture.bar()->maximum());
            EXPECT_EQ(fixture.view.scroller().visibleEnd(), latest);
        }
    }
}

TEST(HistoryChartScrollViewTest, ATimelineEndFarAheadStillScrolls)
{
    const Date now = hours(24 * 800);
    const struct
    {
        const char *name;
        Date latest;
    } cases[] = {
        // A reset time sent in milliseconds, read as seconds.
        {"milliseconds as seconds", Date(now.millisecondsSince1970())},
        {"the distant future", Date::distantFuture()},
        {"infinity", Date(std::numeric_limits<double>::infinity())},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScrollFixture fixture(660, now.addingSeconds(-30 * 86400.0), c.latest, 86400.0);
        EXPECT_LE(fixture.view.scroller().documentWidth(), HistoryChartScroller::maximumDocumentWidth);
        // The range is the document's, not collapsed.
        EXPECT_GT(fixture.bar()->maximum(), 0);
        EXPECT_NEAR(fixture.bar()->maximum(), fixture.view.scroller().documentWidth() - 660, 0.5);
        EXPECT_EQ(fixture.bar()->value(), fixture.bar()->maximum());
        fixture.bar()->setValue(0);
        ASSERT_EQ(fixture.reported.size(), 1);
        // The first viewport still ends one visible duration after the timeline's start.
        EXPECT_EQ(fixture.reported.last(), fixture.view.scroller().start().addingSeconds(86400.0));
        fixture.bar()->setValue(fixture.bar()->maximum());
        EXPECT_EQ(fixture.view.scroller().visibleEnd(), c.latest);
    }
}
