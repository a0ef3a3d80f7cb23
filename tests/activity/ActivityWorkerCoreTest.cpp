/*
 * Drives ActivityWorkerCore against a simulated host, fake probes and fake Claude telemetry, so
 * reads, debouncing, polling and file watches can be checked without real timers or files.
 * FakeHost keeps a virtual clock and records the single pending read and the repeating poll tick
 * that the core schedules. advance() fires whichever of the two falls first, calling
 * pendingReadDue or pollTick, until the requested time has passed. FakeProbes returns whatever
 * readings a test sets and counts reads, and the start callback collects each pair the core
 * publishes. host.core must point at the core before anything advances, because the read requester
 * and advance() call back into it.
 */
#include "activity/ActivityWorkerCore.h"
#include "activity/hook/ClaudeTelemetrySource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

namespace {

// Infinity stands for "nothing scheduled", so std::min in advance() ignores that event.
constexpr double inf = std::numeric_limits<double>::infinity();

// Simulated time: the pending read and the poll timer fire as the test advances the clock.
struct FakeHost final : ActivityWorkerHost
{
    ActivityWorkerCore *core = nullptr;
    double clock = 1000.0;
    ActivityCollectionSettings current;
    double pendingAt = inf;
    double pollInterval = 0.0;
    double nextTick = inf;
    std::set<std::string> existing;
    std::set<std::string> watched;
    int wakeUps = 0;
    int requesters = 0;

    double uptime() override { return clock; }
    // Wall time runs 1.7e9 seconds ahead of uptime, so the two clocks differ but advance together.
    double now() override { return 1.7e9 + clock; }
    ActivityCollectionSettings settings() override { return current; }
    void schedulePendingRead(double delay) override { pendingAt = clock + delay; }
    void cancelPendingRead() override { pendingAt = inf; }
    void setPollInterval(double seconds) override
    {
        pollInterval = seconds;
        // An interval of zero or less stops the ticks; this is how stop() shows up in
        // pollInterval.
        nextTick = seconds > 0 ? clock + seconds : inf;
    }
    bool addWatch(const std::string &path) override
    {
        // A path missing from existing fails to watch, which simulates a folder that is not there
        // yet.
        if (!existing.count(path))
            return false;
        watched.insert(path);
        return true;
    }
    void removeWatch(const std::string &path) override { watched.erase(path); }
    std::function<void()> readRequester() override
    {
        ++requesters;
        return [this] { core->requestRead(); };
    }

    void advance(double seconds)
    {
        const double end = clock + seconds;
        // Events at or before end fire in time order. A tie goes to the pending read, because its
        // test is <=. Every event fired counts as one wake-up.
        while (std::min(pendingAt, nextTick) <= end) {
            ++wakeUps;
            if (pendingAt <= nextTick) {
                clock = pendingAt;
                pendingAt = inf;
                core->pendingReadDue();
            } else {
                clock = nextTick;
                // The next tick is set from the due time, so idle ticks stay on a 15-second grid.
                // A setPollInterval call made inside pollTick then overrides it from the current
                // clock.
                nextTick += pollInterval;
                core->pollTick();
            }
        }
        // The clock always ends at end, even when nothing fired.
        clock = end;
    }
};

struct FakeProbes final : ProviderActivityProbes
{
    ProviderActivityReading codex;
    ProviderActivityReading claude;
    int codexReads = 0;
    int claudeReads = 0;
    int clears = 0;
    std::vector<double> readTimes;
    void clearMemory() override { ++clears; }
    ProviderActivityReading readCodex(double now) override
    {
        ++codexReads;
        // The times of Codex reads let tests measure the spacing between reads.
        readTimes.push_back(now);
        return codex;
    }
    ProviderActivityReading readClaude(double) override
    {
        ++claudeReads;
        return claude;
    }
};

struct FakeTelemetry final : ClaudeTelemetrySource
{
    int starts = 0;
    int stops = 0;
    ClaudeTelemetrySnapshot next;
    // The callback is dropped, so telemetry never asks for reads in these tests.
    void start(std::function<void()>) override { ++starts; }
    void stop() override { ++stops; }
    ClaudeTelemetrySnapshot snapshot(double) override { return next; }
    ClaudeTelemetryDiagnostics diagnostics(double) override { return {}; }
};

class ActivityWorkerCoreTest : public ::testing::Test
{
protected:
    ActivityWorkerCoreTest() { host.core = &core; }

    void start()
    {
        core.start([this](const ProviderActivityPair &pair) { pairs.push_back(pair); });
    }

    FakeHost host;
    FakeProbes probes;
    FakeTelemetry telemetry;
    // Members are initialised in declaration order, so host, probes and telemetry exist before the
    // core takes them by reference.
    ActivityWorkerCore core {host, probes, &telemetry};
    std::vector<ProviderActivityPair> pairs;
};

ProviderActivityReading runningReading(const std::string &session)
{
    ProviderActivityReading reading;
    reading.runningSessionIDs = {session};
    return reading;
}

TEST_F(ActivityWorkerCoreTest, ClaudeNotesAndWhatIsRead)
{
    struct Case
    {
        const char *name;
        ActivityCollectionSettings settings;
        std::optional<double> lastTaskEventAt;
        bool running;
        std::optional<std::string> note;
        int claudeReads;
        int telemetryStarts;
    };
    // The first flag disables Claude, and the third starts telemetry. Disabled wins over
    // everything: no Claude read, no telemetry, disabledNote, and no running count even with a
    // running reading. With either source on but no task event yet, waitingNote replaces the
    // probe's note, and after an event the probe's own note passes through. With neither source
    // on, notEnabledNote is used, and a running task leaves no note at all.
    const Case cases[] = {
        {"disabled wins", {true, true, true}, 5.0, true, ActivityWorkerCore::disabledNote, 0, 0},
        {"hooks, no event yet", {false, true, false}, std::nullopt, false, ActivityWorkerCore::waitingNote, 1, 0},
        {"telemetry, no event yet", {false, false, true}, std::nullopt, false, ActivityWorkerCore::waitingNote, 1, 1},
        {"hooks, an event", {false, true, false}, 5.0, false, "probe note", 1, 0},
        {"nothing installed", {false, false, false}, 5.0, false, ActivityWorkerCore::notEnabledNote, 1, 0},
        {"a running task has no note", {false, false, false}, std::nullopt, true, std::nullopt, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost caseHost;
        FakeProbes caseProbes;
        FakeTelemetry caseTelemetry;
        // Each case gets its own host, probes, telemetry and core, so read and start counts do not
        // carry over between cases.
        ActivityWorkerCore caseCore(caseHost, caseProbes, &caseTelemetry);
        caseHost.core = &caseCore;
        caseHost.current = c.settings;
        caseProbes.claude = c.running ? runningReading("s") : ProviderActivityReading();
        caseProbes.claude.statusNote = "probe note";
        caseProbes.claude.lastTaskEventAt = c.lastTaskEventAt;
        caseProbes.claude.watchedDirectories = {"/claude"};
        caseHost.existing = {"/claude"};
        std::optional<ProviderActivityPair> last;
        // start() reads and publishes at once, so last is set before the next line runs.
        caseCore.start([&](const ProviderActivityPair &pair) { last = pair; });
        ASSERT_TRUE(last);
        EXPECT_EQ(last->claude.statusNote, c.note);
        EXPECT_EQ(last->claude.runningTaskCount, c.settings.claudeActivityDisabled ? 0 : int(c.running));
        EXPECT_EQ(caseProbes.claudeReads, c.claudeReads);
        EXPECT_EQ(caseTelemetry.starts, c.telemetryStarts);
        // Telemetry is either started or stopped exactly once, depending on the third flag.
        EXPECT_EQ(caseTelemetry.stops, 1 - c.telemetryStarts);
        // Disabled, nothing of Claude is watched.
        EXPECT_EQ(caseHost.watched.count("/claude"), c.settings.claudeActivityDisabled ? 0u : 1u);
    }
}

TEST_F(ActivityWorkerCoreTest, TelemetryIsMergedIntoTheClaudeReading)
{
    host.current = {false, false, true};
    // The telemetry reports a session that the probe reading lacks, and that session alone makes
    // one running task.
    telemetry.next.recentSessionIDs = {"abc"};
    telemetry.next.knownSessionIDs = {"abc"};
    telemetry.next.lastEventAt = host.now();
    // A 2000-token delta at the current time is reported as 100 tokens per second.
    telemetry.next.tokenDeltas = {{"abc", host.now(), 2000, 2000.0}};
    start();
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].claude.runningTaskCount, 1);
    EXPECT_EQ(pairs[0].claude.tokensPerSecond, std::optional<double>(100.0));
}

TEST_F(ActivityWorkerCoreTest, DebounceSpacesReads)
{
    // These values match a delay of max(0.15, 0.75 - elapsed). A read 0.2 s after the last waits
    // 0.55 s, and a long gap or no earlier read (-inf) waits the 0.15 s minimum.
    EXPECT_DOUBLE_EQ(ActivityWorkerCore::debounceDelay(0.0, 0.2), 0.55);
    EXPECT_DOUBLE_EQ(ActivityWorkerCore::debounceDelay(0.0, 10.0), 0.15);
    EXPECT_DOUBLE_EQ(ActivityWorkerCore::debounceDelay(-inf, 0.0), 0.15);
}

TEST_F(ActivityWorkerCoreTest, TenWatchEventsGiveOneRead)
{
    probes.codex.watchedFiles = {"/codex/state.sqlite-wal"};
    host.existing = {"/codex/state.sqlite-wal"};
    start();
    host.advance(5.0);
    const int before = probes.codexReads;
    // Ten events 10 ms apart all fall inside one debounce window, so together they schedule a
    // single read.
    for (int i = 0; i < 10; ++i) {
        core.watchEvent("/codex/state.sqlite-wal", false);
        host.advance(0.01);
    }
    host.advance(1.0);
    EXPECT_EQ(probes.codexReads, before + 1);
    // An event of a path no longer watched does nothing.
    core.watchEvent("/elsewhere", false);
    // An event for an unwatched path schedules nothing.
    EXPECT_FALSE(core.hasPendingRead());
}

TEST_F(ActivityWorkerCoreTest, AReadRequestedSoonAfterTheLastWaitsForTheSpacing)
{
    start();
    host.advance(0.2);
    // The first read happened inside start() at time 0. A request at 0.2 waits 0.55 s, so the two
    // reads are 0.75 s apart.
    core.requestRead();
    host.advance(2.0);
    ASSERT_EQ(probes.readTimes.size(), 2u);
    EXPECT_NEAR(probes.readTimes[1] - probes.readTimes[0], 0.75, 1e-6);
}

TEST_F(ActivityWorkerCoreTest, PollIntervalFollowsRunningTasksAndUnchangedReadsStayQuiet)
{
    start();
    // The idle interval is 15 s, and it drops to 5 s while any task runs.
    EXPECT_EQ(core.interval(), 15.0);
    EXPECT_EQ(pairs.size(), 1u); // The Claude note makes it differ from the idle pair.
    // Two ticks read the same idle reading, and an unchanged pair is not published again.
    host.advance(31.0);
    EXPECT_EQ(pairs.size(), 1u);
    probes.codex = runningReading("t");
    // The tick at 45 s is followed by a read at 45.15 that sees a running task. That publishes a
    // new pair and resets the interval to 5 s from that moment.
    host.advance(15.0);
    EXPECT_EQ(core.interval(), 5.0);
    EXPECT_EQ(pairs.size(), 2u);
    probes.codex = {};
    // The tick near 50.15 s and its read find nothing running, so a third pair is published and
    // the interval returns to 15 s.
    host.advance(5.5);
    EXPECT_EQ(core.interval(), 15.0);
    EXPECT_EQ(pairs.size(), 3u);
}

TEST_F(ActivityWorkerCoreTest, WatchesFollowThePathsTheProbesName)
{
    probes.codex.watchedDirectories = {"/codex/", "/codex/sessions"};
    probes.claude.watchedDirectories = {"/claude"};
    host.existing = {"/codex", "/claude"};
    start();
    // The trailing slash of "/codex/" is dropped. "/codex/sessions" is left out because the host
    // reports it missing.
    EXPECT_EQ(core.watches(), (std::set<std::string> {"/codex", "/claude"}));

    // A folder that disappears loses its watch at once and a read follows,
    // which watches it again once it exists.
    host.existing.erase("/claude");
    // The true flag marks the path as removed, and its watch goes immediately, before any read.
    core.watchEvent("/claude", true);
    EXPECT_FALSE(host.watched.count("/claude"));
    host.advance(1.0);
    EXPECT_FALSE(core.watches().count("/claude"));
    host.existing.insert("/claude");
    host.existing.insert("/codex/sessions");
    // An event on the Codex folder brings a read, which now finds both missing paths present and
    // watches them.
    core.watchEvent("/codex", false);
    host.advance(1.0);
    EXPECT_EQ(core.watches(), (std::set<std::string> {"/codex", "/codex/sessions", "/claude"}));
    EXPECT_EQ(host.watched, core.watches());

    // Paths the probes stop naming are no longer watched.
    probes.codex.watchedDirectories.clear();
    core.requestRead();
    host.advance(1.0);
    EXPECT_EQ(host.watched, (std::set<std::string> {"/claude"}));
}

TEST_F(ActivityWorkerCoreTest, AfterAStopNothingReads)
{
    probes.codex.watchedFiles = {"/f"};
    host.existing = {"/f"};
    start();
    core.requestRead();
    core.stop();
    // stop() removes every watch and stops the poll.
    EXPECT_TRUE(host.watched.empty());
    EXPECT_EQ(host.pollInterval, 0.0);
    const int reads = probes.codexReads;
    // Every entry point is inert after stop: a tick, a watch event, a request and a due read.
    core.pollTick();
    core.watchEvent("/f", false);
    core.requestRead();
    core.pendingReadDue();
    host.advance(60.0);
    EXPECT_EQ(probes.codexReads, reads);
    EXPECT_FALSE(core.hasPendingRead());
}

TEST_F(ActivityWorkerCoreTest, ASecondStartRestartsFromScratch)
{
    probes.codex = runningReading("t");
    probes.codex.tokenDeltas = {{"t", host.now(), 100, std::nullopt}};
    start();
    // Two seconds pass without a tick, because the running interval is 5 s. Each codex read here
    // therefore comes from one of the two starts.
    host.advance(2.0);
    start();
    // Each start clears the probes' memory.
    EXPECT_EQ(probes.clears, 2);
    EXPECT_EQ(probes.codexReads, 2);
    // The estimator started empty again: the same delta counts once more.
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].codex.runningTaskCount, 1);
    EXPECT_EQ(pairs[1].codex.runningTaskCount, 1);
}

TEST_F(ActivityWorkerCoreTest, IdleWakeUpsPerHour)
{
    start();
    host.wakeUps = 0;
    const int reads = probes.codexReads;
    // An hour, and the read that follows its last tick.
    host.advance(3600.5);
    // A tick every 15 s, each followed by its debounced read.
    EXPECT_EQ(probes.codexReads - reads, 240);
    // 240 ticks and 240 debounced reads make 480 wake-ups.
    EXPECT_EQ(host.wakeUps, 480);
    // Prints the figures so that the idle cost appears in the test log.
    std::printf("idle worker: %d wake-ups and %d reads per hour\n", host.wakeUps, probes.codexReads - reads);
}

} // namespace
