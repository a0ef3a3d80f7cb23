/*
 * Tests ClaudeActivityProbe, which reads the session snapshots the hook writes under a home and
 * turns them into a ProviderActivityReading: running session and sub-agent ids, token deltas since
 * the previous read, paused and overdue notes, the last task event time and the paths to watch.
 * The fixture writes snapshots with ClaudeActivityFiles::atomicWrite, as the hook does, and holds
 * one probe whose liveness test treats only livePid as running. A probe keeps what it saw on
 * earlier reads, so tests that need a clean baseline build a fresh probe. The read time is passed
 * explicitly, so limits such as 30 s for tokens, 120 s for the heartbeat and 2 s ahead are checked
 * at their exact edges.
 */
#include "ActivityTestFiles.h"

#include "activity/hook/ClaudeActivityProbe.h"
#include "platform/hook/BootTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>

using Phase = ClaudeActivityPhase;

namespace {

// All snapshot and read times are offsets from this fixed value, so no test depends on the real
// clock except where the boot time is involved.
constexpr double now = 1'800'000'000.0;
// Both pids matter only through the liveness callbacks below; no process with either id is
// expected.
constexpr int32_t livePid = 4242;
constexpr int32_t deadPid = 4343;

// A home with the activity folder, and a probe whose liveness test knows
// which owners run.
class ClaudeActivityProbeTest : public ::testing::Test
{
protected:
    // The probe does not create the activity folder itself (AMissingFolderReadsEmpty checks this),
    // so the fixture makes it.
    void SetUp() override { std::filesystem::create_directories(folder); }

    // An active session owned by livePid, which started an hour ago. It was created 60 s ago and
    // last written 5 s ago, so a read at `now` counts it as running with no note.
    static ClaudeActivitySnapshot session(const std::string &id)
    {
        ClaudeActivitySnapshot snapshot;
        snapshot.sessionHash = ClaudeActivityFiles::hash(id);
        snapshot.owner = ClaudeActivityOwner {livePid, now - 3600};
        snapshot.createdAt = now - 60;
        snapshot.capturedAt = now - 5;
        snapshot.heartbeatAt = now - 5;
        snapshot.phase = Phase::active;
        snapshot.weightedTokens = 0.0;
        return snapshot;
    }

    std::string fileOf(const ClaudeActivitySnapshot &snapshot) const
    {
        return folder + "/" + snapshot.sessionHash + ".json";
    }

    // Written the way the hook writes it.
    void put(const ClaudeActivitySnapshot &snapshot) const
    {
        // value() throws if encoding fails, which fails the test instead of writing nothing.
        ClaudeActivityFiles::atomicWrite(snapshot.encoded().value(), fileOf(snapshot));
    }

    // Declaration order matters: `folder` and `probe` are both built from home.path(), so `home`
    // must come first.
    TemporaryFolder home;
    const std::string folder = ClaudeActivityFiles::activityDirectory(home.path());
    ClaudeActivityProbe probe {home.path(), [](const ClaudeActivityOwner &owner) { return owner.pid == livePid; }};
};

// Agents are keyed by the hash of their name; running ids join the session hash and this key with
// ':'.
std::string agentKey(const std::string &name)
{
    return ClaudeActivityFiles::hash(name);
}

} // namespace

// The first read only records the 900-token total and reports no delta. The second reports 1400 -
// 900 = 500 and 150 - 100 = 50, stamped with the file's tokenAt (now + 5), not the read time.
TEST_F(ClaudeActivityProbeTest, TheFirstReadIsABaselineAndLaterReadsReportGrowth)
{
    ClaudeActivitySnapshot a = session("a");
    a.totalTokens = 900;
    a.weightedTokens = 100;
    a.tokenAt = now - 10;
    put(a);
    const ProviderActivityReading first = probe.read(now);
    EXPECT_EQ(first.runningSessionIDs, std::set<std::string> {a.sessionHash});
    EXPECT_TRUE(first.tokenDeltas.empty());
    EXPECT_TRUE(first.watchedFiles.empty());
    EXPECT_EQ(first.watchedDirectories,
              (std::vector<std::string> {folder, home.file(".claude/kavelin"), home.file(".claude")}));
    EXPECT_EQ(first.lastTaskEventAt, now - 5);
    EXPECT_FALSE(first.statusNote);

    a.totalTokens = 1400;
    a.weightedTokens = 150;
    a.tokenAt = now + 5;
    a.capturedAt = now + 5;
    put(a);
    const ProviderActivityReading second = probe.read(now + 10);
    EXPECT_EQ(second.tokenDeltas, (std::vector<ActivityTokenDelta> {{a.sessionHash, now + 5, 500, 50.0}}));
    EXPECT_EQ(second.lastTaskEventAt, now + 5);
}

// Step 0 is the baseline read; each later step writes the session (or removes
// it) just before its read, 10 s after the previous one, with fresh token times.
TEST_F(ClaudeActivityProbeTest, DeltaSequences)
{
    struct Step
    {
        // `weighted` may be absent independently of `total`. `delta` is absent when the step
        // expects no delta at all.
        std::optional<int64_t> total; // absent: no file
        std::optional<double> weighted;
        std::optional<std::pair<int64_t, std::optional<double>>> delta;
    };
    const std::optional<double> none;
    const struct
    {
        const char *name;
        double createdAt;
        std::vector<Step> steps;
    } sequences[] = {
        {"growth", now - 60, {{900, 100.0, {}}, {1400, 150.0, {{500, 50.0}}}, {1400, 150.0, {}}}},
        {"a total that went down reports nothing, then its growth",
         now - 60,
         {{900, 900.0, {}}, {100, 100.0, {}}, {150, 150.0, {{50, 50.0}}}}},
        {"a jump of exactly the largest delta", now - 60, {{0, 0.0, {}}, {1'000'000'000, 0.0, {{1'000'000'000, 0.0}}}}},
        {"a jump beyond the largest delta", now - 60, {{0, 0.0, {}}, {1'000'000'001, 0.0, {}}}},
        {"a session created after the baseline reports its whole total",
         now + 1,
         {{{}, none, {}}, {1200, 300.0, {{1200, 300.0}}}, {1300, 320.0, {{100, 20.0}}}}},
        {"a session that existed at the baseline reports only later growth",
         now - 60,
         {{{}, none, {}}, {1200, 300.0, {}}, {1250, 310.0, {{50, 10.0}}}}},
        {"weighted growth alone", now - 60, {{900, 100.0, {}}, {900, 130.0, {{0, 30.0}}}}},
        {"a weighted count that disappeared", now - 60, {{900, 100.0, {}}, {950, none, {{50, none}}}}},
        {"a weighted count that appeared", now - 60, {{900, none, {}}, {950, 120.0, {{50, none}}}}},
        {"a weighted count that went down", now - 60, {{900, 100.0, {}}, {950, 90.0, {}}}},
        {"a session missed by one read starts over",
         now - 60,
         {{900, 100.0, {}}, {{}, none, {}}, {950, 110.0, {}}, {990, 120.0, {{40, 10.0}}}}},
    };
    // Each sequence gets an emptied folder and a new probe that thinks every owner runs, so
    // earlier totals cannot leak in.
    for (const auto &sequence : sequences) {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        ClaudeActivityProbe fresh(home.path(), [](const ClaudeActivityOwner &) { return true; });
        ClaudeActivitySnapshot s = session("sequence");
        // A creation time after the baseline read (now + 1) is what lets a session first seen
        // later report its whole total.
        s.createdAt = sequence.createdAt;
        for (size_t i = 0; i < sequence.steps.size(); ++i) {
            const Step &step = sequence.steps[i];
            const double at = now + 10.0 * static_cast<double>(i);
            if (step.total) {
                s.totalTokens = *step.total;
                s.weightedTokens = step.weighted;
                s.tokenAt = at - 1;
                s.capturedAt = at - 1;
                put(s);
            } else {
                // Removing the file simulates a read that misses the session.
                std::filesystem::remove(fileOf(s));
            }
            const auto reading = fresh.read(at);
            const std::string where = std::string(sequence.name) + ", step " + std::to_string(i);
            if (!step.delta) {
                EXPECT_TRUE(reading.tokenDeltas.empty()) << where;
                continue;
            }
            EXPECT_EQ(
                reading.tokenDeltas,
                (std::vector<ActivityTokenDelta> {{s.sessionHash, at - 1, step.delta->first, step.delta->second}}))
                << where;
        }
    }
}

// A baseline read with the session at 0 tokens, then the row's change and a
// read at `later`.
TEST_F(ClaudeActivityProbeTest, FreshnessAndLiveness)
{
    constexpr double later = now + 100;
    const std::string k1 = agentKey("k1");
    const std::string k2 = agentKey("k2");
    const std::string k3 = agentKey("k3");
    // A value-initialised Expected means nothing running, no delta, no note, not paused and no
    // last event, which is what a session that is ignored entirely reads as.
    struct Expected
    {
        std::set<std::string> running; // "" stands for the session, a key for its sub-agent
        bool delta = false;
        std::optional<std::string> note;
        bool paused = false;
        std::optional<double> lastEvent;
    };
    const struct
    {
        const char *name;
        std::function<void(ClaudeActivitySnapshot &)> change;
        Expected expected;
    } cases[] = {
        {"tokens 30 s old", [](auto &s) { s.tokenAt = later - 30; }, {{""}, true, {}, false, later - 5}},
        {"tokens 31 s old", [](auto &s) { s.tokenAt = later - 31; }, {{""}, false, {}, false, later - 5}},
        {"captured 2 s ahead", [](auto &s) { s.capturedAt = later + 2; }, {{""}, true, {}, false, later + 2}},
        {"captured 3 s ahead, read as now while the owner runs",
         [](auto &s) { s.capturedAt = later + 3; },
         {{""}, true, {}, false, later}},
        {"tokens 3 s ahead while the owner runs",
         [](auto &s) { s.tokenAt = later + 3; },
         {{""}, true, {}, false, later - 5}},
        // An ended session from the future is ignored, even its last event.
        {"captured 3 s ahead, the owner gone",
         [](auto &s) {
             s.capturedAt = later + 3;
             s.owner.pid = deadPid;
             s.phase = Phase::idle;
         },
         {}},
        {"tokens 3 s ahead, the owner gone",
         [](auto &s) {
             s.tokenAt = later + 3;
             s.owner.pid = deadPid;
             s.phase = Phase::idle;
         },
         {}},
        {"owner started 3 s ahead and gone",
         [](auto &s) {
             s.owner = {deadPid, later + 3};
             s.phase = Phase::idle;
         },
         {}},
        {"heartbeat 120 s old", [](auto &s) { s.heartbeatAt = later - 120; }, {{""}, true, {}, false, later - 5}},
        {"heartbeat 121 s old",
         [](auto &s) { s.heartbeatAt = later - 121; },
         {{}, true, ClaudeActivityProbe::overdueNote, false, later - 5}},
        {"captured 121 s old",
         [](auto &s) { s.capturedAt = s.heartbeatAt = s.createdAt = later - 121; },
         {{}, false, ClaudeActivityProbe::overdueNote, false, later - 121}},
        {"paused 10 minutes ago",
         [](auto &s) {
             s.phase = Phase::paused;
             s.capturedAt = s.heartbeatAt = later - 600;
         },
         {{}, false, ClaudeActivityProbe::waitingNote, true, later - 600}},
        {"sub-agents up to 2 s ahead",
         [&](auto &s) {
             s.agents = {{k1, {Phase::active, later - 120}},
                         {k2, {Phase::active, later + 2}},
                         {k3, {Phase::active, later + 3}}};
         },
         {{"", k1, k2}, true, {}, false, later - 5}},
        {"an idle session's paused sub-agent",
         [&](auto &s) {
             s.phase = Phase::idle;
             s.agents = {{k1, {Phase::paused, later - 1}}};
         },
         {{}, true, {}, false, later - 5}},
        {"an idle session's overdue sub-agent",
         [&](auto &s) {
             s.phase = Phase::idle;
             s.agents = {{k1, {Phase::active, later - 121}}};
         },
         {{}, true, ClaudeActivityProbe::overdueNote, false, later - 5}},
        {"an active session whose process is gone", [](auto &s) { s.owner.pid = deadPid; }, {}},
        {"an idle session whose process is gone",
         [](auto &s) {
             s.owner.pid = deadPid;
             s.phase = Phase::idle;
         },
         {{}, false, {}, false, later - 5}},
        {"a paused session whose process is gone",
         [](auto &s) {
             s.owner.pid = deadPid;
             s.phase = Phase::paused;
         },
         {{}, false, {}, false, later - 5}},
    };
    for (const auto &c : cases) {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // A new probe per case, so the baseline taken just below is this case's own.
        ClaudeActivityProbe fresh(home.path(), [](const ClaudeActivityOwner &owner) { return owner.pid == livePid; });
        ClaudeActivitySnapshot s = session("fresh");
        put(s);
        ASSERT_TRUE(fresh.read(now).tokenDeltas.empty());
        s.totalTokens = 500;
        s.weightedTokens = 60;
        s.tokenAt = later - 10;
        s.capturedAt = s.heartbeatAt = later - 5;
        // The row's change is applied last, so it overrides the defaults set just above.
        c.change(s);
        put(s);
        const ProviderActivityReading reading = fresh.read(later);
        std::set<std::string> running;
        for (const std::string &id : c.expected.running)
            running.insert(id.empty() ? s.sessionHash : s.sessionHash + ":" + id);
        EXPECT_EQ(reading.runningSessionIDs, running) << c.name;
        EXPECT_EQ(reading.tokenDeltas.size(), c.expected.delta ? 1u : 0u) << c.name;
        EXPECT_EQ(reading.statusNote, c.expected.note) << c.name;
        EXPECT_EQ(reading.isPaused, c.expected.paused) << c.name;
        EXPECT_EQ(reading.lastTaskEventAt, c.expected.lastEvent) << c.name;
    }
}

// A paused session and an overdue one together: nothing runs, isPaused is set, and the note is the
// overdue one.
TEST_F(ClaudeActivityProbeTest, ARunningSessionHidesThePausedAndOverdueNotes)
{
    ClaudeActivitySnapshot paused = session("paused");
    paused.phase = Phase::paused;
    put(paused);
    ClaudeActivitySnapshot overdue = session("overdue");
    overdue.heartbeatAt = now - 200;
    put(overdue);
    const auto waiting = probe.read(now);
    EXPECT_TRUE(waiting.runningSessionIDs.empty());
    EXPECT_TRUE(waiting.isPaused);
    EXPECT_EQ(waiting.statusNote, ClaudeActivityProbe::overdueNote) << "overdue wins over waiting";

    // One running session is enough to clear both the paused flag and the note.
    put(session("running"));
    const auto running = probe.read(now);
    EXPECT_EQ(running.runningSessionIDs.size(), 1u);
    EXPECT_FALSE(running.isPaused);
    EXPECT_FALSE(running.statusNote);
}

TEST_F(ClaudeActivityProbeTest, OnlyTheNewestSessionFilesCount)
{
    const ClaudeActivitySnapshot valid = session("valid");
    put(valid);
    std::string upper = valid.sessionHash;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    const std::string content = readFile(fileOf(valid));
    // Copies under an upper-case name, a name one character short, a ".txt" suffix and a hidden
    // name are all ignored.
    for (const std::string &name : {upper + ".json", valid.sessionHash.substr(1) + ".json", valid.sessionHash + ".txt",
                                    "." + valid.sessionHash + ".json"})
        writeFile(folder + "/" + name, content);
    // A file under another session's name, a link and a folder.
    writeFile(folder + "/" + ClaudeActivityFiles::hash("other") + ".json", content);
    std::filesystem::create_symlink(fileOf(valid), folder + "/" + ClaudeActivityFiles::hash("link") + ".json");
    std::filesystem::create_directory(folder + "/" + ClaudeActivityFiles::hash("folder") + ".json");
    EXPECT_EQ(probe.read(now).runningSessionIDs, std::set<std::string> {valid.sessionHash});

    // 300 sessions, each modified a second after the one before: the newest 256 count.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::set<std::string> newest;
    for (int i = 0; i < 300; ++i) {
        const ClaudeActivitySnapshot s = session("many-" + std::to_string(i));
        put(s);
        // Sets access and modification times one second apart, so the files have a strict order by
        // age.
        const timespec times[2] = {{1'700'000'000 + i, 0}, {1'700'000'000 + i, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, fileOf(s).c_str(), times, 0), 0);
        // Only the newest 256 files, indices 44 to 299, are expected to count.
        if (i >= 300 - 256)
            newest.insert(s.sessionHash);
    }
    EXPECT_EQ(probe.read(now).runningSessionIDs, newest);
}

// Without the activity folder a read reports nothing but still returns the three directories to
// watch, and it creates nothing under the home.
TEST_F(ClaudeActivityProbeTest, AMissingFolderReadsEmpty)
{
    TemporaryFolder empty;
    ClaudeActivityProbe bare(empty.path());
    const ProviderActivityReading reading = bare.read(now);
    EXPECT_TRUE(reading.runningSessionIDs.empty());
    EXPECT_TRUE(reading.tokenDeltas.empty());
    EXPECT_FALSE(reading.statusNote);
    EXPECT_FALSE(reading.isPaused);
    EXPECT_EQ(reading.watchedDirectories.size(), 3u);
    EXPECT_TRUE(entriesOf(empty.path()).empty()) << "a read creates nothing";

    // Without a home (HOME empty) nothing is read, not even below "/".
    const ProviderActivityReading homeless = ClaudeActivityProbe("").read(now);
    EXPECT_TRUE(homeless.watchedDirectories.empty());
    EXPECT_TRUE(homeless.runningSessionIDs.empty());
}

// The default test compares the process's start time, computed the way the
// hook records it, to the microsecond.
TEST_F(ClaudeActivityProbeTest, TheDefaultLivenessTestMatchesTheHooksStartTime)
{
    const double bootTime = BootTime::stable(ClaudeActivityFiles::bootTimeRecord(folder), false);
    const auto started = ProcessInfo::startTime(::getpid(), bootTime);
    ASSERT_TRUE(started);
    const ClaudeActivityOwner self {::getpid(), *started};
    EXPECT_TRUE(ClaudeActivityProbe::ownerIsRunning(self, bootTime));
    EXPECT_FALSE(ClaudeActivityProbe::ownerIsRunning({self.pid, *started + 0.002}, bootTime)) << "a reused id";
    EXPECT_FALSE(ClaudeActivityProbe::ownerIsRunning({0, *started}, bootTime));
    EXPECT_FALSE(ClaudeActivityProbe::ownerIsRunning({-1, *started}, bootTime));
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    // The child has been waited for, so its pid names no running process here.
    EXPECT_FALSE(ClaudeActivityProbe::ownerIsRunning({static_cast<int32_t>(child), *started}, bootTime));

    // The probe's own default, over a session this process owns; reading
    // leaves the folder as it was (no boot-time record appears).
    const double at = *started + 2;
    ClaudeActivitySnapshot mine = session("mine");
    mine.owner = self;
    mine.createdAt = mine.capturedAt = mine.heartbeatAt = *started + 1;
    put(mine);
    const auto before = entriesOf(folder);
    ClaudeActivityProbe defaultProbe(home.path());
    EXPECT_EQ(defaultProbe.read(at).runningSessionIDs, std::set<std::string> {mine.sessionHash});
    EXPECT_EQ(entriesOf(folder), before);
}

// The hooks froze the boot time at the first hook of the boot; the wall clock
// was then set back (or forward). A Claude Code process started since has a
// recorded start that far ahead of the clock, and a session begun before the
// step keeps its times that far ahead. While the owner runs, the session
// counts whatever its times; once it has ended, an idle session still tells
// its last event, unless its times lie further ahead than the record allows.
TEST_F(ClaudeActivityProbeTest, SessionsAheadOfAClockSetBack)
{
    // The kernel's boot id for this boot, in its 36-character textual form; the record below must
    // carry it to give any leeway.
    const std::string bootId = readFile("/proc/sys/kernel/random/boot_id").substr(0, 36);
    const char *const thisBoot = bootId.c_str();
    const char *const otherBoot = "00000000-0000-0000-0000-000000000000";
    struct Case
    {
        const char *name;
        // How far the record lies after the kernel's boot time; nothing: no record.
        std::optional<double> setBack;
        const char *recordBootId;
        // The owner's recorded start, from now.
        double startedIn;
        // Whether an ended session's times lie within what the record allows.
        bool allowed;
        // When the session's file was first written, and last, from now.
        double createdIn = -1;
        double capturedIn = -1;
    } cases[] = {
        {"set back 3 s, a process started just now", 3, thisBoot, 3 - 0.5, true},
        {"set back 1 h, a process started a minute ago", 3600, thisBoot, 3600 - 60, true},
        {"set back 1 h, a process started an hour before the step", 3600, thisBoot, -1, true},
        {"set back 3 s, a start beyond the step is from the future", 3, thisBoot, 3 + 2.5, false},
        {"no record, a start 3 s ahead is from the future", std::nullopt, thisBoot, 3, false},
        {"a record of another boot gives no leeway", 3600, otherBoot, 3600 - 60, false},
        {"set forward 1 h, earlier starts count", -3600, thisBoot, -3600 - 60, true},
        {"set forward 1 h gives no leeway", -3600, thisBoot, 3, false},
        {"set back 1 h, a session created just before the step", 3600, thisBoot, 3600 - 120, true, 3600 - 60},
        {"set back 3 s, a creation beyond the step is from the future", 3, thisBoot, -1, false, 3 + 2.5},
        {"no record, a creation 3 s ahead is from the future", std::nullopt, thisBoot, -1, false, 3},
        {"set back 1 h before any record, events an hour ahead", std::nullopt, thisBoot, -1, false, 3600 - 120,
         3600 - 60},
        {"run ahead 1 h after the record, then set back: a session begun meanwhile", 0, thisBoot, -1, false, 3600 - 120,
         3600 - 1},
        {"set back 1 h, events captured 3 s beyond the step", 3600, thisBoot, -1, false, -1, 3600 + 3},
    };
    const std::string record = ClaudeActivityFiles::bootTimeRecord(folder);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a record, and only writes one when setBack is given.
        std::filesystem::remove(record);
        if (c.setBack)
            writeFile(record, BootTime::recordText(c.recordBootId, BootTime::current() + *c.setBack));
        ClaudeActivitySnapshot s = session(c.name);
        s.owner.startedAt = now + c.startedIn;
        s.createdAt = now + c.createdIn;
        s.capturedAt = s.heartbeatAt = now + c.capturedIn;
        put(s);
        // With the owner running, the session counts whatever its times.
        ClaudeActivityProbe running(home.path(), [](const ClaudeActivityOwner &) { return true; });
        EXPECT_EQ(running.read(now).runningSessionIDs, std::set<std::string> {s.sessionHash});

        // Rewritten as idle with an owner taken as gone, the session keeps its last event only
        // when its times lie within the record's leeway.
        s.phase = Phase::idle;
        put(s);
        ClaudeActivityProbe ended(home.path(), [](const ClaudeActivityOwner &) { return false; });
        EXPECT_EQ(ended.read(now).lastTaskEventAt.has_value(), c.allowed);
        // Removing the file keeps the next case from seeing this one's session.
        std::filesystem::remove(fileOf(s));
    }
}

// A session whose times lie an hour ahead, with no record to allow for it,
// reads as one whose times are now while its owner runs.
TEST_F(ClaudeActivityProbeTest, ASessionAheadOfTheClockReadsAsNow)
{
    const std::string k1 = agentKey("k1");
    ClaudeActivitySnapshot s = session("ahead");
    s.createdAt = now + 3500;
    s.capturedAt = s.heartbeatAt = now + 3600;
    s.agents = {{k1, {Phase::active, now + 3590}}};
    s.totalTokens = 900;
    s.tokenAt = now + 3590;
    put(s);
    const ProviderActivityReading first = probe.read(now);
    EXPECT_EQ(first.runningSessionIDs, (std::set<std::string> {s.sessionHash, s.sessionHash + ":" + k1}));
    EXPECT_EQ(first.lastTaskEventAt, now);

    s.totalTokens = 1400;
    s.weightedTokens = 50.0;
    s.tokenAt = now + 3595;
    put(s);
    // The delta is stamped with the read time (now + 10), not the future tokenAt. Its 500 and 50
    // are measured against the first read's 900 and the starting weighted count of 0.
    const ProviderActivityReading second = probe.read(now + 10);
    EXPECT_EQ(second.tokenDeltas, (std::vector<ActivityTokenDelta> {{s.sessionHash, now + 10, 500, 50.0}}));

    // Waiting for the user an hour ahead is waiting now.
    s.phase = Phase::paused;
    s.agents.clear();
    put(s);
    const ProviderActivityReading paused = probe.read(now + 20);
    EXPECT_TRUE(paused.isPaused);
    EXPECT_EQ(paused.statusNote, ClaudeActivityProbe::waitingNote);
}
