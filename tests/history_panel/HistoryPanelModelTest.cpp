/*
 * Drives HistoryPanelModel over a demo UsageHistoryStore whose clock, like the model's, reads the
 * fixture's `now`, so tests move time by assigning it or calling the store's advance(). Series
 * rebuilds are kept in `jobs` as compute/apply pairs unless a test asks for real threads, so tests
 * can run them late, out of order or after hide() and see which result lands. Each test calls the
 * model's actions and then reads state(), values() and the store.
 */
#include "history_panel/HistoryPanelModel.h"

#include "history/UsageHistoryStore.h"
#include "history_panel/HistoryLineChart.h"
#include "platform/BackgroundTask.h"
#include "platform/Settings.h"
#include "support/TestSupport.h"

#include "HistoryPanelFixtures.h"

#include <gtest/gtest.h>

using namespace HistoryPanelFixtures;

namespace {

const QString fiveHour = QStringLiteral("five_hour");
const QString weekly = QStringLiteral("seven_day");

// The reset is observed at the record's first observation, 10 s after its bucket starts, which is
// the time the jump tests count from.
UsageHistoryRecord withDrop(UsageHistoryRecord r)
{
    r.resetEvents = {event(r.firstObservedAt)};
    return r;
}

// A demo store and a model over it, both at a pinned present; series
// rebuilds wait in `jobs` until the test runs them, in any order.
class HistoryPanelModelTest : public ::testing::Test
{
protected:
    struct Job
    {
        std::function<HistorySeries()> compute;
        std::function<void(HistorySeries)> apply;
    };

    // Rebuilds wait in `jobs`, or run on the model's own threads.
    enum class Rebuilds { waiting, onThreads };

    // Both clocks read `now` each time they are called, and a zero query delay lets store reads
    // finish without waiting. In waiting mode runSeries only queues, so nothing reaches the cached
    // plot until a test runs a job.
    void open(QList<UsageHistoryRecord> records, Rebuilds rebuilds = Rebuilds::waiting)
    {
        UsageHistoryStore::Options storeOptions;
        storeOptions.directory = home.filePath(QStringLiteral("History"));
        storeOptions.demo = true;
        storeOptions.demoRecords = std::move(records);
        storeOptions.clock = [this] { return now; };
        storeOptions.calendar = [] { return utc(); };
        storeOptions.queryDelayMilliseconds = 0;
        store = std::make_unique<UsageHistoryStore>(storeOptions);

        HistoryPanelModel::Options options;
        options.clock = [this] { return now; };
        options.calendar = [] { return utc(); };
        if (rebuilds == Rebuilds::waiting)
            options.runSeries = [this](auto compute, auto apply) {
                jobs.append({std::move(compute), std::move(apply)});
            };
        model = std::make_unique<HistoryPanelModel>(store.get(), options);
    }

    // The job is removed before it runs, so an apply that queues new jobs cannot shift the one
    // being run.
    void runJob(qsizetype index)
    {
        Job job = jobs.takeAt(index);
        job.apply(job.compute());
    }

    // Runs from the front until the list is empty, so jobs queued while applying run too.
    void runAll()
    {
        while (!jobs.isEmpty())
            runJob(0);
    }

    // A live reading of one window, taken now.
    void live(ProviderBrand provider, const QuotaWindow &w)
    {
        ProviderState state;
        state.windows = {w};
        state.updatedAt = now;
        store->updateLive(provider, state, now);
    }

    const HistoryPanelState &state() const { return model->state(); }

    TestSupport::TemporaryHome home;
    Date now = hours(12);
    QList<Job> jobs;
    std::unique_ptr<UsageHistoryStore> store;
    std::unique_ptr<HistoryPanelModel> model;
};

} // namespace

TEST_F(HistoryPanelModelTest, ShowingReadsTheStoreAndBuildsTheSeries)
{
    Settings::open()->setValue(QStringLiteral("history.showResetMarkers"), false);
    const auto shown = withDrop(record(-60, 30));
    open({shown, record(-48 * 60, 10)});
    // The present moves after the store opened, yet the panel's latest date stays at the noon the
    // store started from.
    now = hours(13);
    model->show();

    EXPECT_EQ(state().latestDate, hours(12));
    EXPECT_FALSE(state().showsResetMarkers);
    // The store holds only the recent record; the one 48 hours back is not among its records.
    ASSERT_EQ(store->records().size(), 1);
    EXPECT_EQ(store->records()[0].id, shown.id);
    EXPECT_EQ(store->resetHistory().size(), 1);
    ASSERT_EQ(state().knownWindows.size(), 1);
    // Until its job runs, the shown panel has no points.
    EXPECT_TRUE(state().cachedPlot.points.isEmpty());

    runAll();
    ASSERT_EQ(state().cachedPlot.points.size(), 1);
    EXPECT_EQ(state().displayedRecords.size(), 1);
    EXPECT_EQ(state().cachedPlot.events.size(), 1);
    EXPECT_EQ(model->values().visibleEvents().size(), 1);
}

TEST_F(HistoryPanelModelTest, OnlyTheNewestRebuildIsApplied)
{
    open({record(-60, 30), record(-60, 70, fiveHour, ProviderBrand::claude)});
    model->show();
    runAll();
    ASSERT_EQ(state().cachedPlot.points.size(), 1);

    model->setProvider(ProviderBrand::claude);
    model->setProvider(ProviderBrand::codex);
    model->setProvider(ProviderBrand::claude);
    // Each switch queues its own rebuild, the return to codex included.
    ASSERT_EQ(jobs.size(), 3);
    // The newest finishes first, the older ones after it.
    runJob(2);
    runAll();
    ASSERT_EQ(state().cachedPlot.points.size(), 1);
    EXPECT_EQ(state().cachedPlot.points[0].record.peakUsedPercent, 70.0);

    // Hiding drops the rebuild that runs.
    model->setProvider(ProviderBrand::codex);
    // A rebuild queued before hide() is dropped once it runs.
    model->hide();
    runAll();
    EXPECT_EQ(state().cachedPlot.points[0].record.peakUsedPercent, 70.0);
    // And store changes no longer reach the panel.
    const qint64 generation = state().renderGeneration;
    // While hidden, a store refresh leaves the render generation as it was.
    store->refresh(hours(-24), hours(12), std::nullopt);
    EXPECT_EQ(state().renderGeneration, generation);
}

TEST_F(HistoryPanelModelTest, ChoosingTheShownProviderAgainRunsNothing)
{
    open({record(-60, 30)});
    model->show();
    int changed = 0;
    QObject::connect(model.get(), &HistoryPanelModel::changed, [&changed] { ++changed; });
    const qint64 generation = state().renderGeneration;
    model->setProvider(ProviderBrand::codex);
    // Day is the initial scale, so neither call changes the state or emits changed().
    model->setScale(HistoryTimeScale::day);
    EXPECT_EQ(state().renderGeneration, generation);
    EXPECT_EQ(changed, 0);
    model->setScale(HistoryTimeScale::week);
    EXPECT_GT(state().renderGeneration, generation);
    EXPECT_EQ(store->records().size(), 1);
}

TEST_F(HistoryPanelModelTest, JumpingToAListedReset)
{
    // The earliest data, a Claude reset a day and a half before noon and one ten hours before.
    const auto first = withDrop(record(-48 * 60, 60));
    const auto claude = withDrop(record(-30 * 60, 50, weekly, ProviderBrand::claude));
    const auto recent = withDrop(record(2 * 60, 40, fiveHour, ProviderBrand::claude));
    open({first, claude, recent, record(-60, 30, fiveHour, ProviderBrand::claude)});
    model->show();
    runAll();
    model->openResetList();
    EXPECT_TRUE(state().showingEventList);
    const QList<HistoryResetRecord> resets = store->resetHistory();
    ASSERT_EQ(resets.size(), 3);
    const auto find = [&](const UsageHistoryRecord &r) {
        return *std::find_if(resets.cbegin(), resets.cend(),
                             [&](const HistoryResetRecord &reset) { return reset.id == r.resetEvents[0].id; });
    };

    // Half a span after the reset: the reset sits in the middle of the day.
    now = hours(12.5);
    model->selectReset(find(claude));
    EXPECT_EQ(state().provider, ProviderBrand::claude);
    EXPECT_EQ(state().windowID, weekly);
    EXPECT_EQ(model->values().effectiveWindowID(), weekly);
    EXPECT_EQ(state().scale, HistoryTimeScale::day);
    EXPECT_EQ(state().latestDate, hours(12.5));
    // Half a day's 86400 s after the reset puts it in the middle of the range.
    EXPECT_EQ(state().referenceDate, claude.firstObservedAt.addingSeconds(43200));
    EXPECT_FALSE(state().followsPresent);
    EXPECT_FALSE(state().showingEventList);
    ASSERT_TRUE(state().pinnedReset);
    EXPECT_EQ(state().selectedEventID, find(claude).id);
    EXPECT_EQ(model->values().selectedEvent()->primary().id, find(claude).id);

    // A wider scale still shows it; another window drops it.
    model->setScale(HistoryTimeScale::week);
    EXPECT_TRUE(state().pinnedReset);
    EXPECT_EQ(state().selectedEventID, find(claude).id);
    // The reset belongs to the weekly window, so switching window unpins it and clears the
    // selection.
    model->setWindowID(fiveHour);
    EXPECT_FALSE(state().pinnedReset);
    EXPECT_FALSE(state().selectedEventID);
    model->setScale(HistoryTimeScale::day);

    // Close to the present: the range ends at the present.
    model->selectReset(find(recent));
    // Half a day after this reset, observed just after 14:00, would pass the present at 12:30, so
    // the range ends at the present instead.
    EXPECT_EQ(state().referenceDate, hours(12.5));
    EXPECT_TRUE(state().pinnedReset);

    // Close to the earliest data: the range starts there.
    model->selectReset(find(first));
    EXPECT_EQ(state().provider, ProviderBrand::codex);
    // The earliest data is this reset, so the range starts there and ends a full day later; the
    // provider returns to codex.
    EXPECT_EQ(state().referenceDate, first.firstObservedAt.addingSeconds(86400));
    EXPECT_TRUE(state().pinnedReset);
}

TEST_F(HistoryPanelModelTest, ScrollingRevealingAndReturningToThePresent)
{
    open({record(-60, 30)});
    live(ProviderBrand::codex, window(QStringLiteral("primary"), hours(14)));
    model->show();
    runAll();
    const Date presentEnd = hours(12).addingSeconds(7200 + 5184);
    const Date timelineEnd = hours(14).addingSeconds(6912);
    EXPECT_EQ(state().referenceDate, presentEnd);

    // Within 0.9 s of the present's end the view still follows the present; a full second before,
    // it no longer does.
    model->scrollTo(presentEnd.addingSeconds(-0.9));
    EXPECT_TRUE(state().followsPresent);
    model->scrollTo(presentEnd.addingSeconds(-1.0));
    EXPECT_FALSE(state().followsPresent);
    EXPECT_EQ(state().referenceDate, presentEnd.addingSeconds(-1.0));

    const auto guides = model->values().pacingGuides();
    ASSERT_EQ(guides.size(), 1);
    runAll();
    // A press near the plot's top-left selects a record, which revealing a guide then clears.
    model->inspectLineChart({10, 10}, HistoryLineChart::geometry(model->values(), QRectF(0, 0, 480, 200)));
    EXPECT_TRUE(state().selectedID);
    model->revealGuide(guides[0]);
    EXPECT_FALSE(state().followsPresent);
    EXPECT_FALSE(state().selectedID);
    EXPECT_EQ(state().referenceDate, hours(14).addingSeconds(5184));
    QuotaPacingGuide late = guides[0];
    late.targetAt = hours(15.5);
    // A target at 15:30 would push the range past the timeline's end, so the end is clamped there.
    model->revealGuide(late);
    EXPECT_EQ(state().referenceDate, timelineEnd);

    // "现在" moves to the store's present even when the view is already there.
    store->advance(hours(12.25));
    model->jumpToPresent();
    EXPECT_TRUE(state().followsPresent);
    EXPECT_EQ(state().latestDate, hours(12.25));
    EXPECT_EQ(state().referenceDate, model->values().presentEnd());
}

TEST_F(HistoryPanelModelTest, ANewPresentPullsTheViewBackButANewReferenceDoesNot)
{
    open({record(-60, 30)});
    model->show();
    model->scrollTo(hours(13));
    ASSERT_FALSE(state().followsPresent);

    ResetNewsState news;
    news.reference = WebsiteResetReference(hours(11), hours(20), hours(19), hours(21),
                                           WebsiteResetReference::TargetKind::forecastWindow, 60.0);
    // A new website reference leaves a scrolled view where it is.
    store->updateResetNews(news, now);
    ASSERT_TRUE(store->websiteReference());
    EXPECT_EQ(state().referenceDate, hours(13));

    // A new present moves the latest date and pulls the reference date along with it, though the
    // view had stopped following.
    store->advance(hours(12).addingSeconds(60));
    EXPECT_EQ(state().latestDate, hours(12).addingSeconds(60));
    EXPECT_EQ(state().referenceDate, hours(12).addingSeconds(60));
}

TEST_F(HistoryPanelModelTest, APressOnADiamondOpensTheDetails)
{
    const auto dropped = withDrop(record(-60, 30));
    open({record(-75, 60), dropped});
    model->show();
    runAll();
    const auto values = model->values();
    // The plot reaches y 210, so y 200 lies in its bottom 25 points, where diamonds are picked,
    // and 8.5 points falls within their reach.
    const HistoryPlotGeometry geometry = HistoryLineChart::geometry(values, QRectF(40, 10, 480, 200));
    const double diamondX = geometry.x(dropped.firstObservedAt);

    model->inspectLineChart({diamondX + 8.5, 200}, geometry);
    EXPECT_EQ(state().selectedEventID, dropped.resetEvents[0].id);
    // Releasing the press opens the details only because a reset was picked.
    model->endPress();
    EXPECT_TRUE(state().showingEventDetails);

    model->setShowingEventDetails(false);
    // Higher up, at the diamond's x, the press picks the record instead and clears the reset, so
    // releasing opens nothing.
    model->inspectLineChart({diamondX, 100}, geometry);
    EXPECT_FALSE(state().selectedEventID);
    EXPECT_EQ(state().selectedID, dropped.id);
    model->endPress();
    EXPECT_FALSE(state().showingEventDetails);
}

TEST_F(HistoryPanelModelTest, TheYearAtAFixedDateFollowsTheLiveValue)
{
    open({record(-60, 30)});
    live(ProviderBrand::codex, window(QStringLiteral("primary"), hours(14)));
    model->show();
    model->setScale(HistoryTimeScale::year);
    // Two seconds off the present: no longer following it, the reading still in range.
    const Date fixed = hours(12).addingSeconds(2);
    model->scrollTo(fixed);
    ASSERT_FALSE(state().followsPresent);
    runAll();
    ASSERT_FALSE(state().cachedAnnualWeeks.isEmpty());
    EXPECT_EQ(state().cachedAnnualWeeks.constLast().cumulativeUsedPercent, 40.0);

    // The view stays put, but the reading is now too old to count for the current week.
    store->advance(hours(12).addingSeconds(400));
    EXPECT_EQ(state().referenceDate, fixed);
    runAll();
    EXPECT_FALSE(state().cachedAnnualWeeks.constLast().cumulativeUsedPercent);
}

TEST_F(HistoryPanelModelTest, ATurnOfTheEventLoopMakesOneChangedAfterItsLastStep)
{
    const auto dropped = withDrop(record(-60, 30));
    open({record(-75, 60), dropped});
    model->show();
    runAll();
    // Pending queued calls are delivered first, so earlier changes are not counted below.
    QCoreApplication::sendPostedEvents(model.get(), QEvent::MetaCall);
    int changes = 0;
    QObject::connect(model.get(), &HistoryPanelModel::changed, [&changes] { ++changes; });

    struct Case
    {
        const char *name;
        std::function<void()> steps;
    };
    const Case cases[] = {
        {"a reading of every window, a minute on, and its rebuild",
         [&] {
             now = now.addingSeconds(60);
             ProviderState reading;
             reading.windows = {window(QStringLiteral("primary"), hours(14), 18000.0, 31.0),
                                window(weekly, hours(100), 604800.0, 12.0)};
             reading.updatedAt = now;
             store->observe(ProviderBrand::codex, reading, now);
             runAll();
         }},
        {"a new scale, its rebuild and a pick",
         [&] {
             model->setScale(HistoryTimeScale::week);
             runAll();
             model->inspectLineChart({10, 10}, HistoryLineChart::geometry(model->values(), QRectF(0, 0, 480, 200)));
         }},
        {"a scroll back, a provider and the present again",
         [&] {
             model->scrollTo(now.addingSeconds(-7200));
             model->setProvider(ProviderBrand::claude);
             model->jumpToPresent();
             runAll();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        changes = 0;
        c.steps();
        // No changed() fires while the steps run, however many changes they make.
        EXPECT_EQ(changes, 0);
        // Delivering the queued call emits a single changed() for all the steps.
        QCoreApplication::sendPostedEvents(model.get(), QEvent::MetaCall);
        EXPECT_EQ(changes, 1);
    }
}

TEST_F(HistoryPanelModelTest, AFastScrollKeepsAtMostOneRebuildRunningAndShowsTheLastPlace)
{
    QList<UsageHistoryRecord> records;
    // 1344 quarter-hour buckets reaching 14 days back from the base, with peaks cycling from 0 to
    // 99.
    for (int quarter = 0; quarter < 4 * 24 * 14; ++quarter)
        records.append(record(-15.0 * quarter, quarter % 100));
    open(records, Rebuilds::onThreads);
    model->show();

    int mostAlive = 0;
    for (int step = 1; step <= 200; ++step) {
        model->scrollTo(now.addingSeconds(-600.0 * step));
        // Live rebuild threads are sampled after each scroll, 200 steps of 10 minutes each.
        mostAlive = std::max(mostAlive, BackgroundTask::Latest::threadsAlive());
    }
    EXPECT_LE(mostAlive, 1);
    const HistoryDateRange last = model->values().visibleRange();
    // True only when something is shown and every shown record overlaps the final range, so a
    // result from an earlier place fails it.
    const auto showsLast = [&] {
        const auto &shown = state().displayedRecords;
        return !shown.isEmpty() && std::all_of(shown.cbegin(), shown.cend(), [&](const UsageHistoryRecord &r) {
            return r.intervalStart < last.end && r.intervalEnd > last.start;
        });
    };
    // Waits until no rebuild thread is alive, the last place is shown and the store has finished
    // loading.
    ASSERT_TRUE(TestSupport::processEventsUntil(
        [&] { return BackgroundTask::Latest::threadsAlive() == 0 && showsLast() && !store->isLoading(); }));
}
