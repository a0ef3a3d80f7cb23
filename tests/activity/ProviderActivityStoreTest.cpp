/*
 * Drives the activity store through a fake worker that keeps every start callback, a clock and
 * settings that the fixture controls, and a per-brand count of activityChanged signals. Tests
 * start and stop the store and report activity pairs through current or stale callbacks. They feed
 * Claude quota readings a minute apart and send sleep, wake and clock-change notices through
 * SystemEvents. Then they check the published states, the quota inference and its expiry timer,
 * and the diagnostic snapshot.
 */
#include "activity/ProviderActivityStore.h"
#include "platform/SystemEvents.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <gtest/gtest.h>

namespace {

using TestSupport::processEventsUntil;

// Keeps each start callback instead of running a thread, so a test can call an old one after the
// store restarts, and counts stops.
struct FakeWorker final : ProviderActivityWorkerControl
{
    std::vector<Callback> starts;
    int stops = 0;
    void start(Callback callback) override { starts.push_back(std::move(callback)); }
    void stop() override { ++stops; }
};

ProviderActivityState running(int tasks, std::optional<double> tokensPerSecond = std::nullopt)
{
    ProviderActivityState state;
    state.runningTaskCount = tasks;
    state.tokensPerSecond = tokensPerSecond;
    return state;
}

class ProviderActivityStoreTest : public ::testing::Test
{
protected:
    ProviderActivityStoreTest()
    {
        auto worker = std::make_unique<FakeWorker>();
        m_worker = worker.get();
        ProviderActivityStore::Services services;
        services.worker = std::move(worker);
        // The store reads the time from m_now, so a test moves the clock by assigning it.
        services.clock = [this] { return m_now; };
        services.settings = [this] { return m_settings; };
        m_store = std::make_unique<ProviderActivityStore>(std::move(services));
        // Index 0 counts Codex changes and 1 Claude changes, as a Codex-only report raising index
        // 0 shows.
        QObject::connect(m_store.get(), &ProviderActivityStore::activityChanged, m_store.get(),
                         [this](ProviderBrand brand) { ++m_changes[providerBrandIndex(brand)]; });
    }

    Date at(double seconds) const { return m_base.addingSeconds(seconds); }
    void flush() { QCoreApplication::sendPostedEvents(); }

    // The worker reports from its own thread with the callback of its latest start.
    void report(const ProviderActivityPair &pair, size_t start = SIZE_MAX)
    {
        ASSERT_FALSE(m_worker->starts.empty());
        // SIZE_MAX picks the latest callback; an explicit index replays an earlier start's
        // callback.
        m_worker->starts.at(start == SIZE_MAX ? m_worker->starts.size() - 1 : start)(pair);
        // Delivers the events the callback posted, so the store is current before the test checks
        // it.
        flush();
    }

    // A single window of 18,000 s; the default reset at 10,000 s lies well past every reading time
    // used here.
    ProviderState claudeQuota(double updated, double used, double resetAt = 10000)
    {
        ProviderState state;
        state.name = QStringLiteral("Claude");
        QuotaWindow window;
        window.id = QStringLiteral("five_hour");
        window.usedPercent = used;
        window.resetsAt = at(resetAt);
        window.durationSeconds = 18000;
        state.windows = {window};
        state.updatedAt = at(updated);
        return state;
    }

    // Two Claude readings a minute apart, 40 % then 42 %: 2 %/min.
    void feedClaudeRise()
    {
        m_now = at(0);
        m_store->observeClaudeQuota(claudeQuota(0, 40), m_now);
        m_now = at(60);
        m_store->observeClaudeQuota(claudeQuota(60, 42), m_now);
    }

    // The comma operator sends the notice first and then flushes the events it posted.
    void sleep() { SystemEvents::instance().notifySleepChange(true), flush(); }
    void wake() { SystemEvents::instance().notifySleepChange(false), flush(); }
    void clockChange() { SystemEvents::instance().notifyClockChanged(), flush(); }

    // Whole seconds, so at(n).secondsSince1970() compares exactly with doubles read from the
    // snapshot.
    Date m_base = Date(std::floor(Date::now().secondsSince1970()));
    Date m_now = m_base;
    ActivityCollectionSettings m_settings;
    FakeWorker *m_worker = nullptr;
    std::unique_ptr<ProviderActivityStore> m_store;
    std::array<int, 2> m_changes {};
};

TEST_F(ProviderActivityStoreTest, FreshStoreDiagnostics)
{
    const QJsonObject snapshot = m_store->diagnosticSnapshot();
    // A fresh store reports 16 keys: all four activity states idle, no quota data and no expiry
    // timers.
    EXPECT_EQ(snapshot.size(), 16);
    EXPECT_FALSE(snapshot["started"].toBool());
    EXPECT_FALSE(snapshot["sleeping"].toBool());
    for (const char *key : {"codex", "claude", "codexLocal", "claudeLocal"}) {
        EXPECT_EQ(snapshot[key].toObject()["runningTaskCount"].toInt(), 0) << key;
        EXPECT_TRUE(snapshot[key].toObject()["rotationDuration"].isNull()) << key;
    }
    for (const char *key :
         {"claudeQuotaEstimate", "codexQuotaEstimate", "lastClaudeQuotaAt", "lastCodexQuotaAt", "claudeTelemetry"})
        EXPECT_TRUE(snapshot[key].isNull()) << key;
    EXPECT_FALSE(snapshot["claudeQuotaExpiryTimerScheduled"].toBool());
    EXPECT_FALSE(snapshot["codexQuotaExpiryTimerScheduled"].toBool());
}

TEST_F(ProviderActivityStoreTest, StartsOnceAndPublishesOnlyRealChanges)
{
    m_store->start();
    m_store->start();
    EXPECT_EQ(m_worker->starts.size(), 1u);
    // The second start is ignored: one worker start and generation 1.
    EXPECT_EQ(m_store->generation(), 1);

    report({running(1, 120.0), {}});
    EXPECT_EQ(m_store->codex().runningTaskCount, 1);
    // 120 tokens/s lies between 100 (6 s) and 400 (4 s) and maps to 5.5 s.
    EXPECT_EQ(m_store->activity(ProviderBrand::codex).rotationDuration, std::optional<double>(5.5));
    // An identical report publishes nothing, so Codex changed once and Claude never.
    report({running(1, 120.0), {}});
    EXPECT_EQ(m_changes[0], 1);
    EXPECT_EQ(m_changes[1], 0);
}

TEST_F(ProviderActivityStoreTest, StaleGenerationsAreDropped)
{
    // Each action follows the start whose callback is replayed afterwards. The report therefore
    // carries an old generation and must leave both states idle.
    const std::pair<const char *, std::function<void()>> actions[] = {
        {"sleep", [this] { sleep(); }},
        {"stop", [this] { m_store->stop(); }},
        {"wake", [this] { wake(); }},
        {"clock change", [this] { clockChange(); }},
    };
    for (const auto &[name, action] : actions) {
        SCOPED_TRACE(name);
        m_store->stop();
        m_store->start();
        const size_t before = m_worker->starts.size() - 1;
        action();
        report({running(2), running(1)}, before);
        EXPECT_EQ(m_store->codex(), ProviderActivityState());
        EXPECT_EQ(m_store->claude(), ProviderActivityState());
    }
}

// Sleep stops the worker and clears the states, the quota estimate and its timer. While asleep,
// quota readings are ignored and a clock change starts nothing. Waking restarts the worker without
// publishing a change.
TEST_F(ProviderActivityStoreTest, SleepStopsAndWakeRestarts)
{
    m_store->start();
    report({running(1), running(1)});
    feedClaudeRise();
    ASSERT_TRUE(m_store->inference(ProviderBrand::claude).estimate());

    sleep();
    EXPECT_TRUE(m_store->isSleeping());
    EXPECT_EQ(m_worker->stops, 1);
    EXPECT_EQ(m_store->codex(), ProviderActivityState());
    EXPECT_EQ(m_store->claude(), ProviderActivityState());
    EXPECT_FALSE(m_store->inference(ProviderBrand::claude).estimate());
    EXPECT_FALSE(m_store->expiryScheduled(ProviderBrand::claude));
    // Readings while asleep are ignored; a clock change does nothing.
    m_store->observeClaudeQuota(claudeQuota(120, 44), at(120));
    EXPECT_FALSE(m_store->inference(ProviderBrand::claude).lastQuotaAt());
    clockChange();
    EXPECT_EQ(m_worker->starts.size(), 1u);

    const int changes = m_changes[0] + m_changes[1];
    wake();
    EXPECT_FALSE(m_store->isSleeping());
    EXPECT_EQ(m_worker->starts.size(), 2u);
    EXPECT_EQ(m_changes[0] + m_changes[1], changes);
    report({running(1), {}});
    EXPECT_EQ(m_store->codex().runningTaskCount, 1);

    // A wake without a sleep restarts the worker too.
    wake();
    EXPECT_EQ(m_worker->starts.size(), 3u);
}

// The restart also forgets the last quota reading, so inference starts over.
TEST_F(ProviderActivityStoreTest, ClockChangeClearsEverythingAndRestarts)
{
    m_store->start();
    report({running(1), {}});
    feedClaudeRise();
    clockChange();
    EXPECT_EQ(m_worker->starts.size(), 2u);
    EXPECT_EQ(m_store->codex(), ProviderActivityState());
    EXPECT_EQ(m_store->claude(), ProviderActivityState());
    EXPECT_FALSE(m_store->inference(ProviderBrand::claude).lastQuotaAt());
}

// Readings of 40 % and then 42 % a minute apart give 2 %/min, one inferred task and a 4 s
// rotation. The estimate expires at 360 s, 300 s after the second reading.
TEST_F(ProviderActivityStoreTest, QuotaRiseShowsInferredActivity)
{
    m_store->start();
    feedClaudeRise();
    const ProviderActivityState &claude = m_store->claude();
    EXPECT_EQ(claude.runningTaskCount, 1);
    EXPECT_TRUE(claude.isInferredFromQuota);
    EXPECT_EQ(claude.quotaPercentPerMinute, std::optional<double>(2.0));
    EXPECT_EQ(claude.rotationDuration(), std::optional<double>(4.0));
    EXPECT_TRUE(m_store->expiryScheduled(ProviderBrand::claude));
    const QJsonObject estimate = m_store->diagnosticSnapshot()["claudeQuotaEstimate"].toObject();
    EXPECT_EQ(estimate["percentPerMinute"].toDouble(), 2.0);
    EXPECT_EQ(estimate["expiresAt"].toDouble(), at(360).secondsSince1970());

    // A local task event after the sample began keeps the inferred run from showing.
    ProviderActivityState ended;
    ended.lastTaskEventAt = at(30).secondsSince1970();
    report({{}, ended});
    EXPECT_EQ(m_store->claude().runningTaskCount, 0);
    EXPECT_FALSE(m_store->inference(ProviderBrand::claude).estimate());
}

TEST_F(ProviderActivityStoreTest, QuotaFailures)
{
    struct Case
    {
        ClaudeUsageError error;
        bool keepsEstimate;
    };
    // Rate limits and timeouts keep the estimate and its timer. Being signed out, a missing
    // executable or an invalid response drop both.
    const Case cases[] = {{ClaudeUsageError::rateLimited, true},
                          {ClaudeUsageError::timedOut, true},
                          {ClaudeUsageError::signedOut, false},
                          {ClaudeUsageError::executableMissing, false},
                          {ClaudeUsageError::invalidResponse, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error.name().toStdString());
        m_store->stop();
        m_store->start();
        feedClaudeRise();
        m_store->observeClaudeQuotaFailure(c.error, at(70));
        EXPECT_EQ(m_store->claude().isInferredFromQuota, c.keepsEstimate);
        EXPECT_EQ(m_store->expiryScheduled(ProviderBrand::claude), c.keepsEstimate);
    }
    // A transient failure after the estimate expired drops it.
    m_store->stop();
    m_store->start();
    feedClaudeRise();
    // At 400 s the estimate, due to end at 360 s, has lapsed, so even a transient failure removes
    // it and leaves Claude idle.
    m_now = at(400);
    m_store->observeClaudeQuotaFailure(ClaudeUsageError::unavailable, at(400));
    EXPECT_FALSE(m_store->inference(ProviderBrand::claude).estimate());
    EXPECT_EQ(m_store->claude(), ProviderActivityState());

    // Stopped: readings are ignored, failures still publish idle states.
    m_store->stop();
    // The Claude-shaped reading only serves as a quota sample here; while stopped it leaves no
    // last-reading time.
    m_store->observeCodexQuota(claudeQuota(500, 10), at(500));
    EXPECT_FALSE(m_store->inference(ProviderBrand::codex).lastQuotaAt());
    m_store->observeCodexQuotaFailure(at(500));
    EXPECT_EQ(m_store->codex(), ProviderActivityState());
}

TEST_F(ProviderActivityStoreTest, DisabledClaudeShowsTheNoteAndForgetsItsInference)
{
    m_store->start();
    feedClaudeRise();
    report({running(1), running(2, 50.0)});
    // The setting takes effect on the next report. Claude then shows the disabled note with no
    // tasks, forgets its inference and ignores later readings, while Codex keeps reporting.
    m_settings.claudeActivityDisabled = true;
    report({running(1), running(3, 50.0)});
    EXPECT_EQ(m_store->claude().runningTaskCount, 0);
    EXPECT_EQ(m_store->claude().statusNote, std::optional<std::string>(ProviderActivityStore::disabledNote));
    EXPECT_FALSE(m_store->inference(ProviderBrand::claude).lastQuotaAt());
    EXPECT_EQ(m_store->codex().runningTaskCount, 1);
    m_store->observeClaudeQuota(claudeQuota(120, 44), at(120));
    EXPECT_FALSE(m_store->inference(ProviderBrand::claude).lastQuotaAt());
    sleep();
    // The disabled note survives sleep, which otherwise resets the states.
    EXPECT_EQ(m_store->claude().statusNote, std::optional<std::string>(ProviderActivityStore::disabledNote));
}

TEST_F(ProviderActivityStoreTest, TheExpiryTimerEndsTheEstimate)
{
    m_store->start();
    // The window resets 50 ms after the second reading, which ends the estimate.
    m_store->observeClaudeQuota(claudeQuota(0, 40, 60.05), at(0));
    m_now = at(60);
    m_store->observeClaudeQuota(claudeQuota(60, 42, 60.05), at(60));
    ASSERT_TRUE(m_store->expiryScheduled(ProviderBrand::claude));
    EXPECT_EQ(m_store->claude().runningTaskCount, 1);
    // The timer fires at the window reset, not at the usual expiry, so running the event loop ends
    // the estimate and leaves Claude idle.
    ASSERT_TRUE(processEventsUntil([&] { return !m_store->inference(ProviderBrand::claude).estimate(); }));
    EXPECT_EQ(m_store->claude(), ProviderActivityState());
    EXPECT_FALSE(m_store->expiryScheduled(ProviderBrand::claude));
}

} // namespace
