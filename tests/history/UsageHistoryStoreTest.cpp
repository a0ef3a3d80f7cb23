/*
 * Exercises UsageHistoryStore end to end: demo mode, live values, the website reference, the tick
 * timer, recording readings into monthly files, asynchronous chart and reset-list reads, deletions
 * and how failures turn into error text. The fixture builds stores over a temporary home with a
 * clock that returns the fixture's `now`, a UTC calendar starting on Monday and no query delay, so
 * a test moves time by assigning `now` and then calling observe or advance. Chart reads,
 * reset-list reads and deletions run off the main thread and publish through the event loop, so
 * tests pump events until isLoading, isLoadingResetHistory or isRemoving turns false. Two tests
 * inject the deletionSteps and readChart hooks to force an order between a running deletion and a
 * chart read.
 */
#include "history/UsageHistoryStore.h"

#include "history/HistoryChartReader.h"
#include "history/HistoryDeletion.h"
#include "history/HistoryFileReader.h"
#include "history/HistoryReadCache.h"
#include "history/ResetHistoryArchive.h"

#include "platform/Settings.h"
#include "support/FailingWrites.h"
#include "support/HistoryDemoData.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>

namespace {

// 2024-03-04 10:00:00 UTC.
constexpr double base = 1709546400.0;

// Builds one closed 15-minute record starting startMinutes after base, observed from 10 to 800
// seconds into its interval, with peak and last percent equal; with drop it also carries one reset
// event from 90 down to peak at its first observation. For example demoRecord(60, 5, true) spans
// base+3600 to base+4500 and holds a reset observed at base+3610.
UsageHistoryRecord demoRecord(double startMinutes, double peak, bool drop = false)
{
    UsageHistoryRecord r;
    // A fresh id per record lets tests tell records and their reset events apart by id alone.
    r.id = QUuid::createUuid();
    r.windowID = QStringLiteral("primary.five_hour");
    r.windowName = QStringLiteral("5 小时");
    r.intervalStart = Date(base + startMinutes * 60);
    // 900 seconds matches the intervalMinutes of 15 set below, so end and width agree.
    r.intervalEnd = r.intervalStart.addingSeconds(900);
    r.firstObservedAt = r.intervalStart.addingSeconds(10);
    r.lastObservedAt = r.intervalStart.addingSeconds(800);
    r.peakUsedPercent = r.lastUsedPercent = peak;
    r.sampleCount = 3;
    r.intervalMinutes = 15;
    if (drop) {
        HistoryResetEvent event;
        event.id = QUuid::createUuid();
        event.observedAt = r.firstObservedAt;
        event.previousObservedAt = r.firstObservedAt.addingSeconds(-60);
        event.previousUsedPercent = 90;
        event.usedPercent = peak;
        // Only records made with drop feed the reset list, which is how the demo test counts two
        // entries out of four records.
        r.resetEvents = {event};
    }
    return r;
}

// Counts the emissions of one signal.
template<typename Signal> std::shared_ptr<int> count(UsageHistoryStore &store, Signal signal)
{
    // The count lives in a shared_ptr so the connected lambda and the test both hold it; the
    // connection uses the store as context and goes away with it.
    auto counter = std::make_shared<int>(0);
    QObject::connect(&store, signal, &store, [counter] { ++*counter; });
    return counter;
}

// Gives each test a temporary home and a clock value `now` that starts at base; stores made
// through makeStore read their time from `now`, so the store must not outlive the fixture.
class UsageHistoryStoreTest : public ::testing::Test
{
protected:
    // Builds a recording store over directory whose clock reads the fixture's `now`, with a UTC
    // Monday-first calendar and no query delay so reads start at once; a settlingSeconds of 0
    // makes a monthly file count as settled as soon as its times lie in the past.
    std::unique_ptr<UsageHistoryStore> makeStore(const QString &directory,
                                                 double settlingSeconds = HistoryReadOptions::defaultSettlingSeconds)
    {
        UsageHistoryStore::Options options;
        options.directory = directory;
        options.clock = [this] { return now; };
        options.calendar = [] { return HistoryCalendar(QTimeZone::utc(), Qt::Monday); };
        options.queryDelayMilliseconds = 0;
        options.settlingSeconds = settlingSeconds;
        return std::make_unique<UsageHistoryStore>(options);
    }
    // The default history folder of these tests, inside the temporary home.
    QString historyFolder() const { return home.filePath(QStringLiteral("History")); }
    // A reading every five minutes for an hour, closed by the tick at its end.
    void recordOneHour(UsageHistoryStore &store)
    {
        // Twelve readings at minutes 0 to 55 with a used percent of 10 + minute; at the default
        // 15-minute interval they fill four buckets whose peaks are 20, 35, 50 and 65.
        for (int minute = 0; minute < 60; minute += 5) {
            now = Date(base + minute * 60);
            store.observe(ProviderBrand::codex, HistoryDemoData::codexReading(now, 10 + minute), now);
        }
        // The tick at the end of the hour closes the 45 to 60 minute bucket, which the reading
        // loop alone leaves open.
        now = Date(base + 3600);
        store.advance(now);
    }

    TestSupport::TemporaryHome home;
    // Starts at base so that stores created before any assignment see the fixture's first instant.
    Date now {base};
};

} // namespace

TEST_F(UsageHistoryStoreTest, SettingsAreReadWithTheirDefaults)
{
    // One stored combination of settings and the interval and recording state a store must derive
    // from it.
    struct Case
    {
        const char *name;
        QVariant minutes;
        QVariant recording;
        HistorySamplingInterval interval;
        bool enabled;
    };
    // Ten minutes is not an offered interval, so it falls back to fifteen minutes; the text "yes"
    // is read as recording on.
    const Case cases[] = {
        {"nothing stored", QVariant(), QVariant(), HistorySamplingInterval::fifteenMinutes, true},
        {"minutes not offered and recording off", 10, false, HistorySamplingInterval::fifteenMinutes, false},
        {"an hour and recording as text", 60, QStringLiteral("yes"), HistorySamplingInterval::oneHour, true},
        {"one minute", 1, true, HistorySamplingInterval::oneMinute, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto settings = Settings::open();
            settings->clear();
            if (c.minutes.isValid())
                settings->setValue(QStringLiteral("historySamplingMinutes"), c.minutes);
            if (c.recording.isValid())
                settings->setValue(QStringLiteral("historyRecordingEnabled"), c.recording);
        }
        // A store built this way is a demo store, yet it still reads interval and recording from
        // the stored settings.
        UsageHistoryStore store(std::nullopt, true);
        EXPECT_EQ(store.interval(), c.interval);
        EXPECT_EQ(store.recordingEnabled(), c.enabled);
    }
}

TEST_F(UsageHistoryStoreTest, DemoModeHasNoRecorderNorTimer)
{
    UsageHistoryStore empty(std::nullopt, true);
    EXPECT_TRUE(empty.isDemo());
    EXPECT_FALSE(empty.hasRecorder());
    EXPECT_EQ(empty.timer(), nullptr);
    EXPECT_FALSE(empty.firstRecordedAt());

    // Records are deliberately out of time order: demo[1] starts first, so firstRecordedAt must be
    // its first observation at base+10, not that of demo[0].
    const QList<UsageHistoryRecord> demo
        = {demoRecord(30, 40), demoRecord(0, 20), demoRecord(60, 5, true), demoRecord(120, 3, true)};
    UsageHistoryStore store(std::nullopt, false, demo);
    EXPECT_EQ(store.firstRecordedAt(), demo[1].firstObservedAt);

    // Chart requests publish the overlapping demo records in their own order, at once.
    store.refresh(Date(base), Date(base + 75 * 60), 3600);
    // The range base to base+75 minutes overlaps demo[0] (30 to 45), demo[1] (0 to 15) and demo[2]
    // (60 to 75) but not demo[3] at 120 minutes; they come back in list order and unmerged despite
    // the 3600-second aggregation.
    EXPECT_EQ(store.records(), (QList<UsageHistoryRecord> {demo[0], demo[1], demo[2]}));
    EXPECT_FALSE(store.isLoading());

    store.refreshResetHistory();
    // Only demo[2] and demo[3] carry drops, and the later one, demo[3], comes first.
    ASSERT_EQ(store.resetHistory().size(), 2);
    EXPECT_EQ(store.resetHistory()[0].id, demo[3].resetEvents[0].id);

    // Settings change the values but are not stored.
    store.setInterval(HistorySamplingInterval::oneHour);
    EXPECT_EQ(store.interval(), HistorySamplingInterval::oneHour);
    EXPECT_FALSE(Settings::open()->contains(QStringLiteral("historySamplingMinutes")));

    // Deleting drops demo records ending at or before the cut-off and rebuilds the reset list.
    const auto revision = store.revision();
    // The cut-off is demo[2]'s end, base+75 minutes, so demo[0], demo[1] and demo[2] all go and
    // only demo[3] remains, moving firstRecordedAt to base+7210.
    store.removeHistory(demo[2].intervalEnd);
    EXPECT_EQ(store.revision(), revision + 1);
    EXPECT_EQ(store.firstRecordedAt(), demo[3].firstObservedAt);
    ASSERT_EQ(store.resetHistory().size(), 1);
    EXPECT_EQ(store.resetHistory()[0].id, demo[3].resetEvents[0].id);
    EXPECT_TRUE(store.records().isEmpty());
}

TEST_F(UsageHistoryStoreTest, LiveValuesTakeOnlyTimelyReadings)
{
    UsageHistoryStore store(std::nullopt, true);
    const auto windowsChanged = count(store, &UsageHistoryStore::liveWindowsChanged);
    const auto liveNowChanged = count(store, &UsageHistoryStore::liveNowChanged);
    const Date t(base);
    struct Case
    {
        const char *name;
        double age;
        bool taken;
    };
    // Age is subtracted from the reading time, so a negative age puts the reading ahead of t; the
    // accepted window is from 300 seconds old to 30 seconds ahead, both ends included.
    for (const Case &c : {Case {"too old", 301, false}, Case {"too far ahead", -31, false},
                          Case {"oldest taken", 300, true}, Case {"furthest ahead taken", -30, true}}) {
        SCOPED_TRACE(c.name);
        // Each case uses its own store so an accepted earlier case cannot make a later one look
        // taken.
        UsageHistoryStore fresh(std::nullopt, true);
        fresh.updateLive(ProviderBrand::codex, HistoryDemoData::codexReading(t.addingSeconds(-c.age), 10), t);
        EXPECT_EQ(fresh.liveWindows().contains(ProviderBrand::codex), c.taken) << c.age;
    }

    // The first reading publishes the windows and liveNow, giving one emission of each.
    store.updateLive(ProviderBrand::codex, HistoryDemoData::codexReading(t, 10), t);
    EXPECT_EQ(*windowsChanged, 1);
    // Same time and windows: the time and liveNow move, the windows are not republished.
    store.updateLive(ProviderBrand::codex, HistoryDemoData::codexReading(t, 10), t.addingSeconds(5));
    EXPECT_EQ(*windowsChanged, 1);
    EXPECT_EQ(store.liveNow(), t.addingSeconds(5));
    EXPECT_EQ(*liveNowChanged, 2);
    // An older reading changes nothing.
    store.updateLive(ProviderBrand::codex, HistoryDemoData::codexReading(t.addingSeconds(-1), 50), t.addingSeconds(6));
    EXPECT_EQ(store.liveWindows()[ProviderBrand::codex][0].usedPercent, 10);
    EXPECT_EQ(store.liveNow(), t.addingSeconds(5));
}

TEST_F(UsageHistoryStoreTest, WebsiteReferenceIsPublishedOnlyWhenItChanges)
{
    UsageHistoryStore store(std::nullopt, true);
    const auto changed = count(store, &UsageHistoryStore::websiteReferenceChanged);
    const Date t(base);
    ResetNewsState news;
    // The second time, t+3600, is the instant after which the tick below hides the reference.
    news.reference = WebsiteResetReference(t.addingSeconds(-60), t.addingSeconds(3600), t, t.addingSeconds(7200),
                                           WebsiteResetReference::TargetKind::center, 60);
    store.updateResetNews(news, t);
    EXPECT_EQ(store.websiteReference(), news.reference);
    // Same news a second later: the published value is unchanged, so no second emission.
    store.updateResetNews(news, t.addingSeconds(1));
    EXPECT_EQ(*changed, 1);
    // The tick judges the kept state again: past the reference time it is hidden.
    store.advance(t.addingSeconds(3601));
    EXPECT_FALSE(store.websiteReference());
    EXPECT_EQ(*changed, 2);
    news.message = QStringLiteral("暂不可用");
    // With a message set the reference stays hidden, and since the published value does not change
    // no signal fires.
    store.updateResetNews(news, t);
    EXPECT_EQ(*changed, 2);
}

TEST_F(UsageHistoryStoreTest, TimerTicksEveryFifteenSecondsAndMovesLiveNowByTheMinute)
{
    auto store = makeStore(historyFolder());
    ASSERT_NE(store->timer(), nullptr);
    EXPECT_TRUE(store->timer()->isActive());
    // Fifteen-second coarse ticks; liveNow only moves in whole minutes, as the 59 and 60 second
    // steps below show.
    EXPECT_EQ(store->timer()->interval(), 15000);
    EXPECT_EQ(store->timer()->timerType(), Qt::CoarseTimer);
    const Date start = store->liveNow();
    store->advance(start.addingSeconds(59));
    EXPECT_EQ(store->liveNow(), start);
    store->advance(start.addingSeconds(60));
    EXPECT_EQ(store->liveNow(), start.addingSeconds(60));
    store->stop();
    EXPECT_EQ(store->timer(), nullptr);
    // A second stop on a stopped store must be harmless.
    store->stop();
}

TEST_F(UsageHistoryStoreTest, ReadingsAreRecordedShownAndSurviveARestart)
{
    auto store = makeStore(historyFolder());
    EXPECT_FALSE(store->errorMessage());
    const auto revisions = count(*store, &UsageHistoryStore::revisionChanged);

    // A reading without a used percent records nothing and keeps the revision.
    ProviderState blank = HistoryDemoData::codexReading(now, 0);
    blank.windows[0].usedPercent.reset();
    store->observe(ProviderBrand::codex, blank, now);
    EXPECT_EQ(store->revision(), 0);

    // Eight readings at minutes 0 to 35; each accepted one bumps the revision, hence eight
    // emissions.
    for (int minute = 0; minute < 40; minute += 5) {
        now = Date(base + minute * 60);
        store->observe(ProviderBrand::codex, HistoryDemoData::codexReading(now, 10 + minute), now);
    }
    EXPECT_EQ(*revisions, 8);
    EXPECT_EQ(store->firstRecordedAt(), Date(base));

    // A tick after the open bucket's slot writes it.
    now = Date(base + 46 * 60);
    const auto before = store->revision();
    store->advance(now);
    EXPECT_EQ(store->revision(), before + 1);
    EXPECT_GT(store->storageBytes(), 0);

    // With a recorder the read is asynchronous, so isLoading is true right after the request.
    store->refresh(Date(base), Date(base + 3600), std::nullopt);
    EXPECT_TRUE(store->isLoading());
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !store->isLoading(); }));
    // Buckets 0 to 15, 15 to 30 and 30 to 45 hold readings 10-20, 25-35 and 40-45, so the first
    // peaks at 20 and the last at 45.
    ASSERT_EQ(store->records().size(), 3);
    EXPECT_EQ(store->records()[0].peakUsedPercent, 20);
    EXPECT_EQ(store->records()[2].peakUsedPercent, 45);
    store->stop();
    store.reset();

    // A new store over the same folder must find the written records, including the first recorded
    // time.
    auto restarted = makeStore(historyFolder());
    EXPECT_EQ(restarted->firstRecordedAt(), Date(base));
    // Hourly aggregation merges the three buckets into one record carrying the highest peak, 45.
    restarted->refresh(Date(base), Date(base + 3600), 3600);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !restarted->isLoading(); }));
    EXPECT_EQ(restarted->records().size(), 1);
    EXPECT_EQ(restarted->records()[0].peakUsedPercent, 45);
}

TEST_F(UsageHistoryStoreTest, LateQueryResultsAreDropped)
{
    auto store = makeStore(historyFolder());
    recordOneHour(*store);

    const auto published = count(*store, &UsageHistoryStore::recordsChanged);
    // Closing the panel while a read runs: its result never arrives.
    store->refresh(Date(base), Date(base + 1800), std::nullopt);
    store->closePanel();
    EXPECT_FALSE(store->isLoading());
    // Two requests in a row: only the second publishes.
    store->refresh(Date(base), Date(base + 900), std::nullopt);
    // The second request supersedes the first, whose result must be discarded when it arrives.
    store->refresh(Date(base + 900), Date(base + 1800), std::nullopt);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !store->isLoading(); }));
    // One more event pass lets any stale result land before counting, so a wrongly published first
    // read would show up.
    QCoreApplication::processEvents();
    EXPECT_EQ(*published, 1);

    // A request inside the widened range is answered from the cache at once.
    store->refresh(Date(base + 600), Date(base + 1500), std::nullopt);
    EXPECT_FALSE(store->isLoading());
    // Another aggregation reads again.
    store->refresh(Date(base + 600), Date(base + 1500), 3600);
    EXPECT_TRUE(store->isLoading());
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !store->isLoading(); }));
}

TEST_F(UsageHistoryStoreTest, AFailedOpeningShowsItsTextAndKeepsTheLiveValues)
{
    QTemporaryDir elsewhere;
    // Turning the History folder into a link to another directory makes the store refuse to
    // record.
    ASSERT_TRUE(QFile::link(elsewhere.path(), historyFolder()));
    auto store = makeStore(historyFolder());
    EXPECT_FALSE(store->hasRecorder());
    ASSERT_TRUE(store->errorMessage());
    EXPECT_EQ(*store->errorMessage(), QStringLiteral("历史记录暂不可用：历史目录包含外部文件链接，无法安全写入。"));
    // The timer still runs without a recorder so live values and ticks keep working.
    EXPECT_NE(store->timer(), nullptr);
    store->observe(ProviderBrand::codex, HistoryDemoData::codexReading(now, 10), now);
    EXPECT_TRUE(store->liveWindows().contains(ProviderBrand::codex));
    // Readings still reach the live windows, but nothing is recorded or stored.
    EXPECT_EQ(store->revision(), 0);
    EXPECT_EQ(store->storageBytes(), 0);
}

TEST_F(UsageHistoryStoreTest, TheTickLearnsThePreviousMonthOnceItHasSettled)
{
    // A file counts as settled as soon as its times lie in the past.
    auto store = makeStore(historyFolder(), 0);
    recordOneHour(*store);
    // The recorded hour lies in this monthly file, which the later tick reads as the previous
    // month.
    const QString march = QDir(historyFolder()).filePath(QStringLiteral("usage-2024-03.jsonl"));
    const auto learnt = [&] {
        // Uses the real present because the file's times on disk are real, while the store runs on
        // the test clock; settling 0 matches the store.
        const auto identity = HistoryReadCache::closedIdentity(march, Date::now(), 0);
        return identity && HistoryReadCache::facts(march, *identity);
    };
    // Sets the file's modification time; its change time becomes the present.
    const auto setModified = [&](Date modified) {
        // times[0] is the access time, left untouched by UTIME_OMIT; times[1] sets the
        // modification time to whole seconds.
        const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(modified.secondsSince1970()), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(march).constData(), times, 0), 0);
    };
    // Waits for every pooled read to finish, then delivers their queued results on this thread.
    const auto readsDone = [] {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    };
    // The read ahead of the hour's own tick ends first.
    readsDone();
    // The cache is shared across the process, so the test clears it here and again at its end to
    // keep other tests independent.
    HistoryReadCache::clear();
    // 2024-04-01 06:00 UTC: a chart of the last three days reaches back into March.
    now = Date(1711951200.0);
    // Still changing, the file is not remembered yet; a later tick tries again.
    // A change time cannot be set back: a modification time ahead of the clock
    // stands for a change moments ago.
    setModified(Date::now().addingSeconds(3600));
    // The tick asks for a chart reaching into the previous month; because the file still looks
    // changed it reads it but does not remember its facts.
    store->advance(now);
    readsDone();
    EXPECT_FALSE(learnt());
    setModified(Date(base));
    // One tick interval later the file is settled and the repeated read stores its facts.
    store->advance(now.addingSeconds(15));
    EXPECT_TRUE(TestSupport::processEventsUntil(learnt));
    HistoryReadCache::clear();
}

TEST_F(UsageHistoryStoreTest, RemovalRunsOffTheMainThreadAndCatchesUp)
{
    auto store = makeStore(historyFolder());
    recordOneHour(*store);
    store->refresh(Date(base), Date(base + 3600), std::nullopt);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !store->isLoading(); }));
    // recordOneHour left four closed buckets in this hour.
    ASSERT_EQ(store->records().size(), 4);

    const auto revision = store->revision();
    // Removes the records ending at or before minute 30, the first two buckets.
    store->removeHistory(Date(base + 1800));
    // A reading that arrives meanwhile waits for the deletion and is recorded after it.
    now = Date(base + 3660);
    store->observe(ProviderBrand::codex, HistoryDemoData::codexReading(now, 80), now);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !store->isRemoving(); }));
    EXPECT_FALSE(store->errorMessage());
    // One revision for the applied deletion and one for the reading held back until it ended.
    EXPECT_EQ(store->revision(), revision + 2);
    // Of the hour's four buckets only the two from minute 30 on remain in the refreshed chart.
    EXPECT_EQ(store->records().size(), 2);
    EXPECT_EQ(store->firstRecordedAt(), Date(base + 1800 + 900 - 900 + 0));

    // An invalid date is refused with its text.
    store->removeHistory(Date(-1));
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !store->isRemoving(); }));
    ASSERT_TRUE(store->errorMessage());
    EXPECT_EQ(*store->errorMessage(), QStringLiteral("清理未完成：所选历史清理日期无效。"));
}

TEST_F(UsageHistoryStoreTest, AChartReadMadeDuringADeletionIsAskedAgainOnceTheDeletionIsApplied)
{
    {
        // The hour is written by a first store, which is stopped before the hooked store opens the
        // same folder.
        auto writer = makeStore(historyFolder());
        recordOneHour(*writer);
        writer->stop();
    }
    // The deletion waits at its first step, the first chart read after it has
    // read the files, both until the test lets them go on.
    std::mutex mutex;
    std::condition_variable changed;
    bool deletionMayGoOn = false;
    bool firstReadMayReturn = false;
    int reads = 0;
    // Blocks the calling worker until the test sets flag through allow.
    const auto waitFor = [&](bool &flag) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return flag; });
    };
    const auto allow = [&](bool &flag) {
        std::lock_guard lock(mutex);
        flag = true;
        changed.notify_all();
    };
    UsageHistoryStore::Options options;
    options.directory = historyFolder();
    options.clock = [this] { return now; };
    options.queryDelayMilliseconds = 0;
    // The deletion pauses after its checked step, before it rewrites any file.
    options.deletionSteps = [&](HistoryDeletion::Step step) {
        if (step == HistoryDeletion::Step::checked)
            waitFor(deletionMayGoOn);
    };
    // Counts records as the real reader returned them, before the store filters anything.
    int shownBeforeTheCut = 0;
    const Date cut(base + 1800);
    // Wraps the real chart reader, numbering each call and holding the first one back until the
    // test allows it.
    options.readChart = [&](const QString &directory, Date start, Date end, std::optional<double> aggregation,
                            const HistoryCalendar &calendar) {
        auto records = HistoryChartReader::readForChart(directory, start, end, aggregation, calendar);
        int read;
        {
            std::lock_guard lock(mutex);
            read = ++reads;
            for (const UsageHistoryRecord &record : records)
                shownBeforeTheCut += record.intervalEnd <= cut ? 1 : 0;
            changed.notify_all();
        }
        // Waiting happens outside the lock so the test thread can take it to release this read.
        if (read == 1)
            waitFor(firstReadMayReturn);
        return records;
    };
    auto store = std::make_unique<UsageHistoryStore>(options);

    store->removeHistory(cut);
    // The chart read starts while the deletion is paused, so it sees the files as they were before
    // the rewrite.
    store->refresh(Date(base), Date(base + 3600), std::nullopt);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] {
        std::lock_guard lock(mutex);
        return reads == 1;
    }));
    // Only after the first read has run does the deletion go on to rewrite the files.
    allow(deletionMayGoOn);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !store->isRemoving(); }));
    // The first read, made while the deletion ran, arrives last.
    allow(firstReadMayReturn);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !store->isLoading(); }));
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();

    ASSERT_FALSE(store->records().isEmpty());
    for (const UsageHistoryRecord &record : store->records())
        EXPECT_GT(record.intervalEnd, cut);
    // Exactly two reads: the stale one and the one repeated after the deletion.
    EXPECT_EQ(reads, 2);
    // Not even the read made before the files were rewritten saw what the deletion removes.
    EXPECT_EQ(shownBeforeTheCut, 0);
}

TEST_F(UsageHistoryStoreTest, ADeletionLeftUnfinishedHidesWhatItRemovesUntilItIsFinished)
{
    // Two hours of records, each with a usage drop, and the cut-off of a
    // deletion that a kill cut short before it rewrote anything.
    ASSERT_TRUE(QDir().mkpath(historyFolder()));
    {
        QFile file(historyFolder() + QStringLiteral("/usage-2024-03.jsonl"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Eight records at minutes 0 to 105, each with a drop and peaks 20 to 27.
        for (int minutes = 0; minutes < 120; minutes += 15)
            file.write(demoRecord(minutes, 20 + minutes / 15, true).toJson() + '\n');
    }
    const Date cut(base + 3600);
    // Leaves the marker of a deletion that never rewrote anything, as if the process had been
    // killed after recording it.
    HistoryDeletion::recordCutOff(historyFolder(), {cut, Date(base + 7200)});
    // A link among the history files makes finishing it at start fail.
    QTemporaryDir outside;
    QFile(outside.filePath(QStringLiteral("elsewhere"))).open(QIODevice::WriteOnly);
    const QString link = historyFolder() + QStringLiteral("/latest.json");
    // A link to a file outside the folder among the history files blocks finishing the deletion at
    // start.
    ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("elsewhere")), link));

    now = Date(base + 7200);
    // Opening tries to finish the recorded deletion first; it fails and says why, yet reads must
    // still hide the cut part.
    auto store = makeStore(historyFolder());
    ASSERT_TRUE(store->errorMessage());
    EXPECT_EQ(*store->errorMessage(), QStringLiteral("清理未完成：历史目录包含外部文件链接，无法安全写入。"));
    // Raw records, half-hour and daily aggregation each go through a different path and must all
    // honour the cut-off.
    const std::optional<double> widths[] = {std::nullopt, 1800.0, 86400.0};
    for (const auto &width : widths) {
        SCOPED_TRACE(width.value_or(0));
        store->refresh(Date(base - 3600), Date(base + 7200), width);
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !store->isLoading(); }));
        ASSERT_FALSE(store->records().isEmpty());
        for (const UsageHistoryRecord &record : store->records())
            EXPECT_GT(record.intervalEnd, cut);
    }
    store->refreshResetHistory();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !store->isLoadingResetHistory(); }));
    ASSERT_FALSE(store->resetHistory().isEmpty());
    for (const HistoryResetRecord &reset : store->resetHistory())
        EXPECT_GE(reset.observedAt, cut);
    store->stop();
    store.reset();

    // Once the cause is gone, the next start finishes the deletion before any read.
    ASSERT_TRUE(QFile::remove(link));
    // With the link gone, opening finishes the deletion and removes its marker.
    store = makeStore(historyFolder());
    EXPECT_FALSE(store->errorMessage());
    EXPECT_FALSE(HistoryDeletion::unfinishedCutOff(historyFolder()));
    qsizetype left = 0;
    HistoryFileReader::forEachArchivedRecord(historyFolder(), [&](const UsageHistoryRecord &record) {
        ++left;
        EXPECT_GT(record.intervalEnd, cut);
    });
    // The records starting at 60, 75, 90 and 105 minutes end after the cut and are the four left
    // on disk.
    EXPECT_EQ(left, 4);
}

TEST_F(UsageHistoryStoreTest, SettingChangesAreStoredOnlyWhenTheyTakeEffect)
{
    auto store = makeStore(historyFolder());
    const auto revisions = count(*store, &UsageHistoryStore::revisionChanged);
    // Setting the current values changes nothing, so no revision and nothing stored.
    store->setInterval(HistorySamplingInterval::fifteenMinutes);
    store->setRecordingEnabled(true);
    EXPECT_EQ(*revisions, 0);

    store->setInterval(HistorySamplingInterval::fiveMinutes);
    EXPECT_EQ(store->interval(), HistorySamplingInterval::fiveMinutes);
    EXPECT_EQ(Settings::open()->value(QStringLiteral("historySamplingMinutes")).toInt(), 5);
    EXPECT_EQ(*revisions, 1);

    // A bucket that cannot be written keeps recording on: a folder sits where its monthly file goes.
    store->observe(ProviderBrand::codex, HistoryDemoData::codexReading(now, 10), now);
    // A folder now sits where the monthly file of the open bucket must go.
    ASSERT_TRUE(QDir().mkpath(historyFolder() + QStringLiteral("/usage-2024-03.jsonl")));
    // Turning recording off must first write the open bucket; that write fails, so the switch is
    // refused and the setting is not stored.
    store->setRecordingEnabled(false);
    EXPECT_TRUE(store->recordingEnabled());
    ASSERT_TRUE(store->errorMessage());
    EXPECT_TRUE(store->errorMessage()->startsWith(QStringLiteral("记录设置未更改：")));
    EXPECT_FALSE(Settings::open()->contains(QStringLiteral("historyRecordingEnabled")));

    ASSERT_TRUE(QDir(historyFolder() + QStringLiteral("/usage-2024-03.jsonl")).removeRecursively());
    // With the folder removed the bucket can be written, so recording switches off and the setting
    // is stored.
    store->setRecordingEnabled(false);
    EXPECT_FALSE(store->recordingEnabled());
    EXPECT_FALSE(store->errorMessage());
    EXPECT_EQ(Settings::open()->value(QStringLiteral("historyRecordingEnabled")).toBool(), false);
    // Switched off, readings only move the live values.
    const auto revision = store->revision();
    now = now.addingSeconds(60);
    store->observe(ProviderBrand::codex, HistoryDemoData::codexReading(now, 20), now);
    EXPECT_EQ(store->revision(), revision);
    // Live values still follow readings while recording is off.
    EXPECT_EQ(store->liveUpdatedAt().value(ProviderBrand::codex), now);
}

TEST_F(UsageHistoryStoreTest, TheResetListLoadsOnceAndFollowsNewResets)
{
    auto store = makeStore(historyFolder());
    auto observeAt = [&](double minutes, double used) {
        now = Date(base + minutes * 60);
        store->observe(ProviderBrand::codex, HistoryDemoData::codexReading(now, used), now);
    };
    observeAt(0, 80);
    // Falling from 80 to 5 within the same window counts as one reset.
    observeAt(5, 5);
    store->refreshResetHistory();
    EXPECT_TRUE(store->isLoadingResetHistory());
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !store->isLoadingResetHistory(); }));
    ASSERT_EQ(store->resetHistory().size(), 1);

    // Nothing new: no second read.
    store->refreshResetHistory();
    EXPECT_FALSE(store->isLoadingResetHistory());

    // A new reset reloads the loaded list by itself, newest first.
    observeAt(10, 60);
    // 60 after 5 is a rise; the fall from 60 to 1 is the second reset, and a loaded list reloads
    // itself when it appears.
    observeAt(15, 1);
    EXPECT_TRUE(store->isLoadingResetHistory());
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !store->isLoadingResetHistory(); }));
    ASSERT_EQ(store->resetHistory().size(), 2);
    EXPECT_EQ(store->resetHistory()[0].observedAt, Date(base + 15 * 60));

    // Deleting cuts the list at once and reloads it.
    store->removeHistory(Date(base + 15 * 60));
    ASSERT_TRUE(
        TestSupport::processEventsUntil([&] { return !store->isRemoving() && !store->isLoadingResetHistory(); }));
    ASSERT_EQ(store->resetHistory().size(), 1);
    EXPECT_EQ(store->resetHistory()[0].observedAt, Date(base + 15 * 60));

    store->closePanel();
    // Closing the panel empties the reset list and ends its loading state.
    EXPECT_TRUE(store->resetHistory().isEmpty());
    EXPECT_FALSE(store->isLoadingResetHistory());
}

TEST_F(UsageHistoryStoreTest, StopFinishesARunningDeletionAndAGoneStoreGetsNoResults)
{
    auto store = makeStore(historyFolder());
    // Twelve readings without a closing tick, so the bucket from minute 45 stays open.
    for (int minute = 0; minute < 60; minute += 5) {
        now = Date(base + minute * 60);
        store->observe(ProviderBrand::codex, HistoryDemoData::codexReading(now, 10 + minute), now);
    }
    store->removeHistory(Date(base + 1800));
    EXPECT_TRUE(store->isRemoving());
    // Quitting waits for the file work, applies it, then writes the open bucket.
    store->stop();
    EXPECT_FALSE(store->isRemoving());
    EXPECT_FALSE(store->errorMessage());
    EXPECT_EQ(store->firstRecordedAt(), Date(base + 1800));

    // A read still running when its store goes is dropped without touching it.
    store->refresh(Date(base), Date(base + 3600), std::nullopt);
    // Lets the read start on the pool before the store is destroyed under it.
    QCoreApplication::processEvents();
    store.reset();
    QThreadPool::globalInstance()->waitForDone();
    // The finished read's result is delivered to a store that no longer exists and must be dropped
    // without a crash.
    QCoreApplication::processEvents();

    auto restarted = makeStore(historyFolder());
    restarted->refresh(Date(base), Date(base + 3600), std::nullopt);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !restarted->isLoading(); }));
    // The 30 to 45 bucket survived the deletion and the open 45 to 60 bucket was written by stop.
    ASSERT_EQ(restarted->records().size(), 2);
    EXPECT_EQ(restarted->records()[0].firstObservedAt, Date(base + 1800));
}

TEST_F(UsageHistoryStoreTest, DefaultFolderAndAFailedReadAfterAGoodOne)
{
    const QByteArray dataDirectory = QFile::encodeName(home.filePath(QStringLiteral("data")));
    // The variable is only set while the store is built, since it resolves its folder at
    // construction; unsetting it keeps other tests unaffected.
    qputenv("KAVELIN_DATA_DIR", dataDirectory);
    UsageHistoryStore::Options options;
    options.clock = [this] { return now; };
    options.queryDelayMilliseconds = 0;
    auto store = std::make_unique<UsageHistoryStore>(options);
    qunsetenv("KAVELIN_DATA_DIR");
    // Without options.directory the history lives in a History folder inside the data folder.
    EXPECT_EQ(store->directory(), QFile::decodeName(dataDirectory) + QStringLiteral("/History"));
    ASSERT_TRUE(store->hasRecorder());
    store->observe(ProviderBrand::codex, HistoryDemoData::codexReading(now, 10), now);

    store->refresh(Date(base), Date(base + 3600), std::nullopt);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !store->isLoading(); }));
    ASSERT_EQ(store->records().size(), 1);

    // The folder gives way to a file: the next read fails, the cache still answers.
    ASSERT_TRUE(QDir(store->directory()).removeRecursively());
    QFile blocker(store->directory());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // This day lies outside the cached range, so it needs a read, and that read fails on the file
    // in the folder's place.
    store->refresh(Date(base - 86400), Date(base), std::nullopt);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !store->isLoading(); }));
    EXPECT_TRUE(store->records().isEmpty());
    ASSERT_TRUE(store->errorMessage());
    EXPECT_TRUE(store->errorMessage()->startsWith(QStringLiteral("历史记录暂不可读：")));
    // This range lies inside the earlier successful read, so the cache answers at once despite the
    // failure.
    store->refresh(Date(base), Date(base + 1800), std::nullopt);
    EXPECT_FALSE(store->isLoading());
    EXPECT_EQ(store->records().size(), 1);
}

TEST_F(UsageHistoryStoreTest, DataFolderFromTheEnvironment)
{
    // A linked data folder is normal; an empty variable counts as unset.
    const QString real = home.filePath(QStringLiteral("real data"));
    ASSERT_TRUE(QDir().mkpath(real));
    ASSERT_TRUE(QFile::link(real, home.filePath(QStringLiteral("data"))));
    // Each case pairs a value of the environment variable with the History folder the store must
    // write into.
    const struct
    {
        const char *name;
        QByteArray variable;
        QString history;
    } cases[] = {
        {"linked data folder", QFile::encodeName(home.filePath(QStringLiteral("data"))),
         real + QStringLiteral("/History")},
        {"empty variable", QByteArray(""), home.filePath(QStringLiteral(".local/share/Kavelin/History"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the variable after each case so the cases do not leak into each other.
        const TestSupport::ScopedEnvironment data("KAVELIN_DATA_DIR", c.variable);
        UsageHistoryStore::Options options;
        options.clock = [this] { return now; };
        auto store = std::make_unique<UsageHistoryStore>(options);
        EXPECT_EQ(store->errorMessage(), std::nullopt) << c.variable.constData();
        recordOneHour(*store);
        // A linked data folder must resolve to the real folder, and an empty value must fall back
        // to the default under the home.
        EXPECT_TRUE(QFileInfo(c.history + QStringLiteral("/usage-2024-03.jsonl")).isFile()) << c.variable.constData();
    }
}

TEST_F(UsageHistoryStoreTest, AFailedWriteIsReportedAndTheReadingStillPublished)
{
    auto store = makeStore(historyFolder());
    // A folder in place of the checkpoint: each write of it fails.
    ASSERT_TRUE(QDir().mkpath(historyFolder() + QStringLiteral("/latest.json")));
    recordOneHour(*store);
    ASSERT_TRUE(store->errorMessage());
    EXPECT_TRUE(store->errorMessage()->startsWith(QStringLiteral("历史记录未保存：")))
        << store->errorMessage()->toStdString();
    const qint64 revision = store->revision();
    now = Date(base + 3700);
    store->observe(ProviderBrand::codex, HistoryDemoData::codexReading(now, 80), now);
    // A later reading is still accepted and published even though saving keeps failing.
    EXPECT_GT(store->revision(), revision);
    EXPECT_TRUE(store->errorMessage());
}

TEST_F(UsageHistoryStoreTest, AFullOrReadOnlyDiskIsToldInWordsAndNoFailedReadHidesIt)
{
    const struct
    {
        const char *name;
        int error;
        QString reason;
    } cases[] = {
        {"full disk", ENOSPC, QStringLiteral("磁盘已满")},
        {"read-only disk", EROFS, QStringLiteral("磁盘为只读")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = home.filePath(QString::fromLatin1(c.name));
        auto store = makeStore(folder);
        const QString lost = QStringLiteral("历史记录未保存：") + c.reason + QStringLiteral("（历史目录 ") + folder
            + QStringLiteral("）。");
        {
            // While this object lives, writes under folder fail with the given errno.
            const FailingWrites failing(folder, c.error);
            recordOneHour(*store);
            EXPECT_EQ(store->errorMessage(), lost);
            // The reset list's first read writes its index, so it fails too...
            EXPECT_ANY_THROW(ResetHistoryArchive::read(folder));
            store->refreshResetHistory();
            ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !store->isLoadingResetHistory(); }));
            // ...and must not take the place of the readings that were lost.
            EXPECT_EQ(store->errorMessage(), lost);
        }
        // Room again: the next reading writes what was held back and the text goes.
        now = Date(base + 3700);
        // Once writes work again, this reading also writes the buckets held back and clears the
        // error.
        store->observe(ProviderBrand::codex, HistoryDemoData::codexReading(now, 80), now);
        EXPECT_EQ(store->errorMessage(), std::nullopt);
        // All four buckets of the hour reach the monthly file, none lost to the failed writes.
        EXPECT_EQ(HistoryFileReader::read(folder, Date(base), Date(base + 3600)).size(), 4);
    }
}

TEST_F(UsageHistoryStoreTest, ARebuiltResetIndexIsNotToldAsALostReading)
{
    ASSERT_TRUE(QDir().mkpath(historyFolder()));
    QFile index(historyFolder() + QStringLiteral("/reset-history-index.json"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    // An index claiming a completed migration but holding no valid data.
    index.write(R"({"version":0,"migrationCompleted":true})");
    index.close();
    auto store = makeStore(historyFolder());
    // Opening the store does not touch the index, so no error shows yet.
    EXPECT_EQ(store->errorMessage(), std::nullopt);

    store->observe(ProviderBrand::codex, HistoryDemoData::codexReading(now, 10), now);
    // The first reading writes through the index, finds it broken and rebuilds it, which is shown
    // as a notice rather than a lost reading.
    EXPECT_EQ(store->errorMessage(), QStringLiteral("历史索引损坏，正在使用有效的记录恢复。"));
    now = Date(base + 300);
    store->observe(ProviderBrand::codex, HistoryDemoData::codexReading(now, 12), now);
    // The next reading meets a rebuilt index and clears the notice.
    EXPECT_EQ(store->errorMessage(), std::nullopt);
}
