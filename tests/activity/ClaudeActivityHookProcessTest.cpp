// The built `kavelin` in hook mode, started the way Claude Code starts it: as
// a child of a process whose executable is named "claude".
#include "ActivityTestFiles.h"

#include "activity/hook/ClaudeActivityProbe.h"
#include "platform/hook/BootTime.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

namespace {

const char *const fakeTimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

double wallClock()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

QString qt(const std::string &text)
{
    return QString::fromStdString(text);
}

// A sanitizer build refuses a library preloaded before its runtime unless told.
QString asanOptionsAllowingPreload()
{
    const QString options = qEnvironmentVariable("ASAN_OPTIONS");
    return options + (options.isEmpty() ? "" : ":") + "verify_asan_link_order=0";
}

QString sanitizerOptionsAllowingPreload()
{
    return QStringLiteral("ASAN_OPTIONS=") + asanOptionsAllowingPreload();
}

// A copy of the system shell named "claude", so that the hook finds it as its owner.
std::string claudeLauncher(const TemporaryFolder &folder)
{
    const std::string bin = folder.file("claude-code/bin");
    std::filesystem::create_directories(bin);
    const std::string launcher = bin + "/claude";
    std::filesystem::copy_file(std::filesystem::canonical("/bin/sh"), launcher);
    std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
    return launcher;
}

// Hooks whose clocks faketime moves: a home with its activity folder, and a
// launcher named "claude" beside it.
class ClaudeActivityHookClockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(fakeTimeLibrary)) << "faketime is part of the test machine's packages";
        std::filesystem::create_directories(activity);
    }

    TemporaryFolder folder;
    std::string home = folder.file("home");
    std::string activity = ClaudeActivityFiles::activityDirectory(home);
    std::string launcher = claudeLauncher(folder);
};

std::string event(const std::string &name, const std::string &extra = {})
{
    return "{\"hook_event_name\":\"" + name + "\",\"session_id\":\"5f1c0a9e-process-test\",\"cwd\":\"/work\"" + extra
        + "}";
}

} // namespace

TEST(ClaudeActivityHookProcessTest, WithoutClaudeCodeAboveItNothingHappens)
{
    TemporaryFolder home;
    for (const std::string &input : {event("UserPromptSubmit"), std::string("not json"), std::string()}) {
        const auto result = TestSupport::run(TestSupport::kavelinBinary(), {QStringLiteral("--claude-activity-hook")},
                                             {qt("HOME=" + home.path())}, QByteArray::fromStdString(input));
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_FALSE(result.crashed);
        EXPECT_TRUE(result.standardOutput.isEmpty());
        EXPECT_TRUE(result.standardError.isEmpty());
    }
    EXPECT_TRUE(entriesOf(home.path()).empty());
}

TEST(ClaudeActivityHookProcessTest, ClaudeCodeAsParentCreatesTheSession)
{
    TemporaryFolder folder;
    const std::string home = folder.file("home");
    std::filesystem::create_directory(home);
    const std::string launcher = claudeLauncher(folder);
    writeFile(folder.file("event.json"), event("PreToolUse", ",\"tool_name\":\"AskUserQuestion\""));

    const auto result
        = TestSupport::run(qt(launcher),
                           {QStringLiteral("-c"), QStringLiteral("\"$1\" --claude-activity-hook < \"$2\"; echo $?"),
                            QStringLiteral("claude"), TestSupport::kavelinBinary(), qt(folder.file("event.json"))},
                           {qt("HOME=" + home)});
    EXPECT_EQ(result.standardOutput, "0\n") << "the hook itself prints nothing";
    EXPECT_TRUE(result.standardError.isEmpty());
    const std::string activity = ClaudeActivityFiles::activityDirectory(home);
    const std::string hash = ClaudeActivityFiles::hash("5f1c0a9e-process-test");
    EXPECT_EQ(entriesOf(home), std::set<std::string> {".claude"});
    EXPECT_EQ(entriesOf(activity), (std::set<std::string> {"boot-time", hash + ".json", hash + ".lock"}));
    const auto snapshot = ClaudeActivityFiles::read(activity + "/" + hash + ".json");
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->phase, ClaudeActivityPhase::paused);
}

// A hundred events of one session at once, each process with a clock 10 s
// ahead of the one before (as if the wall clock were stepped between them):
// they take turns under the session lock, agree on the owner through the
// boot-time record, and leave one valid snapshot. To a process whose clock is
// behind, the file's times lie ahead as if its clock had been set back, so
// its event is taken and every time comes back to its clock.
TEST_F(ClaudeActivityHookClockTest, HundredConcurrentEventsLeaveOneValidSnapshot)
{
    for (int i = 1; i < 100; ++i)
        writeFile(folder.file("event-" + std::to_string(i) + ".json"),
                  event(i % 2 ? "PreToolUse" : "SubagentStart",
                        ",\"tool_name\":\"Bash\",\"agent_id\":\"agent-" + std::to_string(i) + "\""));
    writeFile(folder.file("event-100.json"), event("PreToolUse", ",\"tool_name\":\"AskUserQuestion\""));

    const QString script = QStringLiteral(
        "i=1; while [ $i -le 100 ]; do "
        "FAKETIME=\"+$((i * 10))\" FAKETIME_DONT_FAKE_MONOTONIC=1 LD_PRELOAD=\"$3\" "
        "\"$1\" --claude-activity-hook < \"$2/event-$i.json\" & i=$((i + 1)); done; wait; cat /proc/$$/stat");
    const double before = wallClock();
    const auto result = TestSupport::run(qt(launcher),
                                         {QStringLiteral("-c"), script, QStringLiteral("claude"),
                                          TestSupport::kavelinBinary(), qt(folder.path()), qt(fakeTimeLibrary)},
                                         {qt("HOME=" + home), sanitizerOptionsAllowingPreload()}, {}, 240000);
    const double after = wallClock();
    ASSERT_FALSE(result.crashed);
    EXPECT_TRUE(result.standardError.isEmpty()) << result.standardError.toStdString();

    const std::string hash = ClaudeActivityFiles::hash("5f1c0a9e-process-test");
    EXPECT_EQ(entriesOf(activity), (std::set<std::string> {"boot-time", hash + ".json", hash + ".lock"}))
        << "no temporary file is left";
    const auto snapshot = ClaudeActivityFiles::read(activity + "/" + hash + ".json");
    ASSERT_TRUE(snapshot);
    EXPECT_GE(snapshot->capturedAt, before + 10);
    EXPECT_LE(snapshot->capturedAt, after + 1000);
    EXPECT_LE(snapshot->createdAt, snapshot->capturedAt);
    EXPECT_LE(snapshot->heartbeatAt, snapshot->capturedAt);
    EXPECT_LE(snapshot->agents.size(), 64u);
    for (const auto &[key, agent] : snapshot->agents)
        EXPECT_LE(agent.at, snapshot->capturedAt);

    // Every process computed the launcher's start time from the one boot-time record.
    const auto launcherStatus = ProcessInfo::parseStat(result.standardOutput.toStdString());
    ASSERT_TRUE(launcherStatus);
    const std::string bootId = readFile("/proc/sys/kernel/random/boot_id").substr(0, 36);
    const auto bootTime = BootTime::parseRecord(readFile(activity + "/boot-time"), bootId);
    ASSERT_TRUE(bootTime);
    EXPECT_EQ(snapshot->owner.startedAt, ProcessInfo::startTime(*bootTime, launcherStatus->startTicks));
    EXPECT_EQ(snapshot->owner.pid, std::stoi(result.standardOutput.toStdString()));
}

// The first hook of the boot ran while the clock was an hour fast; then the
// clock was set right. A Claude Code process started afterwards runs a
// session that the probe must count, with its default liveness test.
TEST_F(ClaudeActivityHookClockTest, ASessionStartedAfterTheClockWasSetBackIsCounted)
{
    writeFile(folder.file("early.json"),
              "{\"hook_event_name\":\"UserPromptSubmit\",\"session_id\":\"early-session\",\"cwd\":\"/work\"}");
    writeFile(folder.file("later.json"), event("UserPromptSubmit"));

    const auto early = TestSupport::run(
        qt(launcher),
        {QStringLiteral("-c"),
         QStringLiteral(
             "FAKETIME=+3600 FAKETIME_DONT_FAKE_MONOTONIC=1 LD_PRELOAD=\"$3\" \"$1\" --claude-activity-hook < \"$2\""),
         QStringLiteral("claude"), TestSupport::kavelinBinary(), qt(folder.file("early.json")), qt(fakeTimeLibrary)},
        {qt("HOME=" + home), sanitizerOptionsAllowingPreload()});
    ASSERT_FALSE(early.crashed);
    ASSERT_NEAR(BootTime::stable(ClaudeActivityFiles::bootTimeRecord(activity), false) - BootTime::current(), 3600, 1)
        << "the early hook recorded the boot time of its fast clock";

    // A later Claude Code process, at the true time, that keeps running until told.
    QProcess later;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), qt(home));
    later.setProcessEnvironment(environment);
    later.start(qt(launcher),
                {QStringLiteral("-c"),
                 QStringLiteral("\"$1\" --claude-activity-hook < \"$2\"; echo ready; read -r line"),
                 QStringLiteral("claude"), TestSupport::kavelinBinary(), qt(folder.file("later.json"))});
    ASSERT_TRUE(later.waitForStarted());
    while (!later.canReadLine())
        ASSERT_TRUE(later.waitForReadyRead(60000)) << "the hook never finished";
    EXPECT_EQ(later.readLine(), "ready\n");

    const std::string hash = ClaudeActivityFiles::hash("5f1c0a9e-process-test");
    const auto snapshot = ClaudeActivityFiles::read(activity + "/" + hash + ".json");
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->owner.pid, later.processId());
    ClaudeActivityProbe probe(home);
    EXPECT_EQ(probe.read(wallClock()).runningSessionIDs, std::set<std::string> {hash})
        << "the later session counts; the early one's process has ended";

    later.closeWriteChannel();
    EXPECT_TRUE(later.waitForFinished(60000));
}

// The first hook after the install ran while the clock was an hour fast, in a
// home without an activity folder, so without a boot-time record; then the
// clock was set right. While that Claude Code process runs, the probe counts
// its session, and its next hook, a Stop at the true time, ends the task.
TEST_F(ClaudeActivityHookClockTest, TheFirstHookRanWithAFastClock)
{
    std::filesystem::remove_all(home + "/.claude");
    writeFile(folder.file("prompt.json"), event("UserPromptSubmit"));
    writeFile(folder.file("stop.json"), event("Stop"));

    QProcess claude;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), qt(home));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), asanOptionsAllowingPreload());
    claude.setProcessEnvironment(environment);
    claude.start(qt(launcher),
                 {QStringLiteral("-c"),
                  QStringLiteral("FAKETIME=+3600 FAKETIME_DONT_FAKE_MONOTONIC=1 LD_PRELOAD=\"$4\" "
                                 "\"$1\" --claude-activity-hook < \"$2\"; echo fast; read -r line; "
                                 "\"$1\" --claude-activity-hook < \"$3\"; echo right; read -r line"),
                  QStringLiteral("claude"), TestSupport::kavelinBinary(), qt(folder.file("prompt.json")),
                  qt(folder.file("stop.json")), qt(fakeTimeLibrary)});
    ASSERT_TRUE(claude.waitForStarted());
    const auto lineFromClaude = [&] {
        while (!claude.canReadLine()) {
            if (!claude.waitForReadyRead(60000))
                return QByteArray();
        }
        return claude.readLine();
    };

    ASSERT_EQ(lineFromClaude(), "fast\n");
    const std::string hash = ClaudeActivityFiles::hash("5f1c0a9e-process-test");
    const std::string file = activity + "/" + hash + ".json";
    const auto fast = ClaudeActivityFiles::read(file);
    ASSERT_TRUE(fast);
    EXPECT_EQ(fast->owner.pid, claude.processId());
    EXPECT_GT(fast->capturedAt, wallClock() + 3000);
    EXPECT_EQ(ClaudeActivityProbe(home).read(wallClock()).runningSessionIDs, std::set<std::string> {hash});

    const double stepped = wallClock();
    claude.write("\n");
    ASSERT_EQ(lineFromClaude(), "right\n");
    const auto right = ClaudeActivityFiles::read(file);
    ASSERT_TRUE(right);
    EXPECT_EQ(right->phase, ClaudeActivityPhase::idle);
    EXPECT_GE(right->capturedAt, stepped);
    EXPECT_LE(right->capturedAt, wallClock());
    EXPECT_EQ(right->heartbeatAt, right->capturedAt);
    EXPECT_LE(right->createdAt, right->capturedAt);
    EXPECT_EQ(right->owner, fast->owner) << "the same process, found by the same boot time";
    EXPECT_TRUE(ClaudeActivityProbe(home).read(wallClock()).runningSessionIDs.empty());

    claude.write("\n");
    claude.closeWriteChannel();
    EXPECT_TRUE(claude.waitForFinished(60000));
}
