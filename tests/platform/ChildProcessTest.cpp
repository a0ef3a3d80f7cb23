/*
 * Tests ChildProcess, which starts a program with chosen arguments, working folder, environment
 * edits and standard streams. It writes to the child's input, reads single streams, collects
 * output up to byte caps and a deadline, and stops and reaps the child. Helpers build `/bin/sh -c`
 * options, make deadlines on ChildProcess's steady clock and check with waitpid that a pid is no
 * longer a child. The cases cover failed starts, stopping that goes from SIGTERM to SIGKILL,
 * cleanup by the destructor and during an exception, grandchildren that hold the pipes,
 * cancellation, and the clamping of deadlines.
 */
#include "platform/ChildProcess.h"

#include "platform/Cancellation.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

ChildProcess::Options shell(const QString &script, const QStringList &arguments = {})
{
    ChildProcess::Options options;
    options.executable = QStringLiteral("/bin/sh");
    // With `sh -c`, the word after the script becomes $0, so the extra arguments arrive as $1
    // onward.
    options.arguments = QStringList {QStringLiteral("-c"), script, QStringLiteral("sh")} + arguments;
    return options;
}

ChildProcess::Deadline after(std::chrono::milliseconds span)
{
    return ChildProcess::SteadyClock::now() + span;
}

// True once `pid` is no child of this process any more: reaped, not a zombie.
bool isGone(pid_t pid)
{
    // WNOHANG fails with ECHILD only for a pid that is no child at all. A running child gives 0,
    // and a zombie is reaped and returns its pid, so both count as not gone.
    return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

double secondsSince(ChildProcess::SteadyClock::time_point start)
{
    return std::chrono::duration<double>(ChildProcess::SteadyClock::now() - start).count();
}

} // namespace

TEST(ChildProcessTest, PassesInputThroughAndReportsTheExit)
{
    ChildProcess child;
    ChildProcess::Options options = shell(QStringLiteral("cat; exit 3"));
    options.standardOutput = ChildProcess::Channel::Pipe;
    ASSERT_TRUE(child.start(options));
    EXPECT_TRUE(child.writeStandardInput("hello\nworld"));
    // Closing input gives cat end of file so it can exit, and every later write fails.
    child.closeStandardInput();
    EXPECT_FALSE(child.writeStandardInput("late"));
    // The deadline comes first, then the caps; the cap test below shows the first cap limits
    // standard output.
    const auto collected = child.collect(after(20s), 1024, 1024);
    EXPECT_EQ(collected.standardOutput, "hello\nworld");
    EXPECT_TRUE(collected.outputEnded);
    EXPECT_FALSE(collected.timedOut);
    child.stop();
    // The exit code is read after stop, which has reaped the child.
    EXPECT_EQ(child.exitCode(), 3);
    EXPECT_TRUE(isGone(child.processId()));
}

TEST(ChildProcessTest, SetsArgumentsDirectoryAndEnvironment)
{
    QTemporaryDir directory;
    qputenv("KV_CHILD_GONE", "present");
    qputenv("KV_CHILD_REPLACED", "old");
    ChildProcess child;
    ChildProcess::Options options
        = shell(QStringLiteral("printf '%s|%s|%s|%s|%s|%s' \"$#\" \"$1\" \"$2\" \"$(pwd -P)\" \"$KV_CHILD_REPLACED\" "
                               "\"${KV_CHILD_GONE-unset}\" >&2"),
                {QString(), QStringLiteral("two words")});
    options.workingDirectory = directory.path();
    // A nullopt value removes the variable, so `${KV_CHILD_GONE-unset}` prints the fallback word.
    options.environmentEdits = {{QStringLiteral("KV_CHILD_REPLACED"), QStringLiteral("new")},
                                {QStringLiteral("KV_CHILD_GONE"), std::nullopt}};
    options.standardInput = ChildProcess::Channel::NullDevice;
    options.standardOutput = ChildProcess::Channel::NullDevice;
    options.standardError = ChildProcess::Channel::Pipe;
    ASSERT_TRUE(child.start(options));
    const auto collected = child.collect(after(20s), 4096, 4096);
    // pwd -P resolves symlinks, so the expected path is the canonical form of the temporary
    // folder.
    const QString real = QDir(directory.path()).canonicalPath();
    EXPECT_EQ(collected.standardError, QStringLiteral("2||two words|%1|new|unset").arg(real).toLocal8Bit());
    EXPECT_TRUE(collected.outputEnded);
    EXPECT_FALSE(child.writeStandardInput("x")); // standard input is the null device, not a pipe
    qunsetenv("KV_CHILD_GONE");
    qunsetenv("KV_CHILD_REPLACED");
}

TEST(ChildProcessTest, FailedStartsLeaveNoChild)
{
    QTemporaryDir directory;
    const QString plainFile = directory.filePath(QStringLiteral("plain"));
    QFile file(plainFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a program\n");
    file.close();
    // Owner read and write only: with no execute bit the start must fail with EACCES.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    struct Case
    {
        const char *name;
        QString executable;
        bool searchPath;
        QString directory;
        int error;
    } cases[] = {
        {"missing path", QStringLiteral("/nonexistent/tool"), false, QString(), ENOENT},
        {"not on the search path", QStringLiteral("no-such-tool-anywhere"), true, QString(), ENOENT},
        {"missing working folder", QStringLiteral("/bin/sh"), false, QStringLiteral("/nonexistent/dir"), ENOENT},
        {"not executable", plainFile, false, QString(), EACCES},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess child;
        ChildProcess::Options options;
        options.executable = c.executable;
        options.searchPath = c.searchPath;
        options.workingDirectory = c.directory;
        EXPECT_FALSE(child.start(options)) << c.executable.toStdString();
        EXPECT_EQ(child.startError(), c.error) << c.executable.toStdString();
        EXPECT_FALSE(child.isRunning());
    }
    // waitpid(-1) failing with ECHILD shows that this process has no child left at all after the
    // failed starts.
    EXPECT_TRUE(::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD);

    ChildProcess found;
    ChildProcess::Options options;
    // With searchPath set, a bare name is looked up on the search path.
    options.executable = QStringLiteral("sh");
    options.searchPath = true;
    options.arguments = {QStringLiteral("-c"), QStringLiteral("echo found")};
    ASSERT_TRUE(found.start(options));
    EXPECT_EQ(found.collect(after(20s), 100, 100).standardOutput, "found\n");
}

TEST(ChildProcessTest, KillsAChildThatIgnoresTerminateAndReapsIt)
{
    ChildProcess child;
    // The shell says when its trap is set, so the request cannot come before it.
    ASSERT_TRUE(child.start(shell(QStringLiteral("trap '' TERM; echo ready; exec sleep 60"))));
    // Reads exactly the 6 bytes of "ready\n", waiting up to 20000 ms, so stop cannot come before
    // the trap is set.
    ASSERT_EQ(child.read(ChildProcess::Stream::StandardOutput, 6, 20000).bytes, "ready\n");
    const auto start = ChildProcess::SteadyClock::now();
    // The trap ignores SIGTERM, so stop waits and then sends SIGKILL; the bounds expect that wait
    // to be about a second and well under five.
    child.stop();
    const double seconds = secondsSince(start);
    EXPECT_GE(seconds, 0.9);
    EXPECT_LT(seconds, 5.0);
    EXPECT_EQ(child.terminationSignal(), SIGKILL);
    EXPECT_TRUE(isGone(child.processId()));

    ChildProcess polite;
    ASSERT_TRUE(polite.start(shell(QStringLiteral("exec sleep 60"))));
    // Plain sleep does not ignore SIGTERM, so it ends on the first signal.
    polite.stop();
    EXPECT_EQ(polite.terminationSignal(), SIGTERM);
    EXPECT_TRUE(isGone(polite.processId()));
}

TEST(ChildProcessTest, DestructorAndExceptionsEndTheChild)
{
    pid_t pid = -1;
    {
        ChildProcess child;
        ASSERT_TRUE(child.start(shell(QStringLiteral("exec sleep 60"))));
        pid = child.processId();
        EXPECT_TRUE(child.isRunning());
    }
    // Leaving the scope alone ended and reaped the child.
    EXPECT_TRUE(isGone(pid));

    try {
        ChildProcess child;
        ASSERT_TRUE(child.start(shell(QStringLiteral("trap '' TERM; exec sleep 60"))));
        pid = child.processId();
        // Unwinding runs the destructor, which still ends a child that ignores SIGTERM.
        throw std::runtime_error("leaving early");
    } catch (const std::runtime_error &) {
    }
    EXPECT_TRUE(isGone(pid));
}

TEST(ChildProcessTest, CollectHonoursCapsAndTheDeadline)
{
    struct Case
    {
        const char *name;
        int bytes;
        bool exceeded;
    } cases[] = {{"at the cap", 65536, false}, {"one past the cap", 65537, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess child;
        // After head writes, the sleep keeps the child alive, so collect can only end on the cap
        // or the deadline.
        ChildProcess::Options options = shell(QStringLiteral("head -c %1 /dev/zero; exec sleep 60").arg(c.bytes));
        ASSERT_TRUE(child.start(options));
        // The case that exceeds the cap ends as soon as it does, so it gets a long deadline; the
        // case at the cap must wait out its 1.5 s.
        const auto collected = child.collect(after(c.exceeded ? 20000ms : 1500ms), 65536, 100);
        EXPECT_EQ(collected.capExceeded, c.exceeded) << c.bytes;
        EXPECT_EQ(collected.timedOut, !c.exceeded) << c.bytes;
        if (!c.exceeded) {
            EXPECT_EQ(collected.standardOutput.size(), c.bytes);
        }
    }

    ChildProcess silent;
    ASSERT_TRUE(silent.start(shell(QStringLiteral("exec sleep 60"))));
    const auto start = ChildProcess::SteadyClock::now();
    const auto collected = silent.collect(after(300ms), 100, 100);
    EXPECT_TRUE(collected.timedOut);
    EXPECT_FALSE(collected.outputEnded);
    // 0.29 s allows 10 ms of slack under the 300 ms deadline.
    EXPECT_GE(secondsSince(start), 0.29);
    // Reaching the deadline does not stop the child.
    EXPECT_TRUE(silent.isRunning());
}

TEST(ChildProcessTest, ReadsSingleStreamsWithoutBlocking)
{
    ChildProcess child;
    ChildProcess::Options options = shell(QStringLiteral("read line; echo \"got $line\"; echo oops >&2"));
    options.standardError = ChildProcess::Channel::Pipe;
    ASSERT_TRUE(child.start(options));
    // A zero timeout returns NoData at once, because the script is still waiting for its input
    // line.
    EXPECT_EQ(child.read(ChildProcess::Stream::StandardOutput, 100, 0).status, ChildProcess::ReadStatus::NoData);
    ASSERT_TRUE(child.writeStandardInput("ping\n"));
    auto got = child.read(ChildProcess::Stream::StandardOutput, 100, 10000);
    EXPECT_EQ(got.status, ChildProcess::ReadStatus::Data);
    EXPECT_EQ(got.bytes, "got ping\n");
    // A cap of 2 returns only the first two bytes of "oops\n".
    got = child.read(ChildProcess::Stream::StandardError, 2, 10000);
    EXPECT_EQ(got.bytes, "oo");
    // Reads until Ended; after that the stream is closed and its descriptor is reported as -1.
    while (child.read(ChildProcess::Stream::StandardOutput, 100, 10000).status != ChildProcess::ReadStatus::Ended) { }
    EXPECT_FALSE(child.isOpen(ChildProcess::Stream::StandardOutput));
    EXPECT_EQ(child.descriptor(ChildProcess::Stream::StandardOutput), -1);
}

TEST(ChildProcessTest, WritingToAnEndedChildFailsWithoutASignal)
{
    // No process-wide handler here: the runner itself keeps the signal away.
    ChildProcess child;
    ChildProcess::Options options = shell(QStringLiteral("exit 0"));
    ASSERT_TRUE(child.start(options));
    // Polls every 10 ms until the shell has exited and been noticed.
    while (child.isRunning())
        ::usleep(10000);
    // A 1 MiB write to a pipe with no reader fails and returns false instead of ending the test
    // process.
    EXPECT_FALSE(child.writeStandardInput(QByteArray(1 << 20, 'x')));
    EXPECT_EQ(child.exitCode(), 0);
}

TEST(ChildProcessTest, AGrandchildHoldingThePipeNeitherDelaysTheEndNorOutlivesTheChild)
{
    // The child prints, leaves a process that keeps both pipes open, and exits.
    ChildProcess child;
    // `$!` prints the pid of the background sleep, which inherits both output pipes.
    ChildProcess::Options options = shell(QStringLiteral("sleep 60 & echo $!; echo oops >&2; exit 4"));
    options.standardError = ChildProcess::Channel::Pipe;
    ASSERT_TRUE(child.start(options));
    // collect returns before its deadline even though the grandchild still holds the pipes open.
    const auto collected = child.collect(after(20s), 1024, 1024);
    EXPECT_FALSE(collected.timedOut);
    EXPECT_TRUE(collected.outputEnded);
    EXPECT_TRUE(collected.errorEnded);
    EXPECT_EQ(collected.standardError, "oops\n");
    bool numeric = false;
    const pid_t grandchild = collected.standardOutput.trimmed().toInt(&numeric);
    ASSERT_TRUE(numeric) << collected.standardOutput.toStdString();
    child.stop();
    EXPECT_EQ(child.exitCode(), 4);
    EXPECT_TRUE(isGone(child.processId()));
    // stop also ended the grandchild.
    EXPECT_FALSE(TestSupport::processIsAlive(grandchild));

    // The same for single reads: the end comes once the child is gone.
    ChildProcess reader;
    ASSERT_TRUE(reader.start(shell(QStringLiteral("sleep 60 & echo $!"))));
    QByteArray output;
    ChildProcess::ReadResult got;
    do {
        got = reader.read(ChildProcess::Stream::StandardOutput, 100, 10000);
        output += got.bytes;
    } while (got.status == ChildProcess::ReadStatus::Data || got.status == ChildProcess::ReadStatus::NoData);
    EXPECT_EQ(got.status, ChildProcess::ReadStatus::Ended);
    reader.stop();
    EXPECT_FALSE(TestSupport::processIsAlive(output.trimmed().toInt()));
}

TEST(ChildProcessTest, StoppingEndsTheWholeGroupEvenWhenItIgnoresTerminate)
{
    ChildProcess child;
    // A signal ignored in the shell stays ignored in the commands it starts, so the sleep ignores
    // SIGTERM too and only SIGKILL to the group ends it.
    ASSERT_TRUE(child.start(shell(QStringLiteral("trap '' TERM; sleep 60 & echo $!; wait"))));
    const auto got = child.read(ChildProcess::Stream::StandardOutput, 100, 10000);
    ASSERT_EQ(got.status, ChildProcess::ReadStatus::Data);
    const pid_t grandchild = got.bytes.trimmed().toInt();
    // Confirms the grandchild is running, so the later check shows that stop ended it.
    ASSERT_TRUE(TestSupport::processIsAlive(grandchild));
    child.stop();
    EXPECT_TRUE(isGone(child.processId()));
    EXPECT_FALSE(TestSupport::processIsAlive(grandchild));
}

TEST(ChildProcessTest, ACancelledSwitchRefusesTheStartAndEndsAWait)
{
    Cancellation cancellation;
    ChildProcess child;
    ChildProcess::Options options = shell(QStringLiteral("exec sleep 60"));
    options.cancellation = &cancellation;
    ASSERT_TRUE(child.start(options));
    // Cancels from another thread while the read below is waiting.
    std::thread canceller([&] { cancellation.cancel(); });
    // Without the switch this would wait the full minute.
    const auto got = child.read(ChildProcess::Stream::StandardOutput, 100, 60000);
    canceller.join();
    // The waiting read ends as Failed with ECANCELED.
    EXPECT_EQ(got.status, ChildProcess::ReadStatus::Failed);
    EXPECT_EQ(got.error, ECANCELED);
    // Once cancelled, collect reports it at once instead of waiting out its deadline.
    EXPECT_TRUE(child.collect(after(60s), 100, 100).cancelled);
    child.stop();
    EXPECT_TRUE(isGone(child.processId()));

    ChildProcess late;
    // The same options still point to the cancelled switch, so the new start is refused.
    EXPECT_FALSE(late.start(options));
    EXPECT_EQ(late.startError(), ECANCELED);
}

TEST(ChildProcessTest, DeadlinesAndExecutableFiles)
{
    // Each span against the clock read just before and just after it was made.
    const auto year = std::chrono::hours(24 * 365);
    const struct
    {
        const char *name;
        double seconds;
        std::chrono::seconds expected;
    } spans[] = {{"zero", 0.0, 0s},        {"negative", -5.0, 0s},       {"not a number", std::nan(""), 0s},
                 {"two seconds", 2.0, 2s}, {"infinite", HUGE_VAL, year}, {"huge", 1e300, year}};
    for (const auto &span : spans) {
        SCOPED_TRACE(span.name);
        const auto before = ChildProcess::SteadyClock::now();
        const auto deadline = ChildProcess::deadlineAfter(span.seconds);
        const auto after = ChildProcess::SteadyClock::now();
        // The deadline must fall between the clock read just before and just after the call, each
        // plus the expected span.
        EXPECT_GE(deadline, before + span.expected) << span.seconds;
        EXPECT_LE(deadline, after + span.expected) << span.seconds;
    }

    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("tool"));
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A new empty file has no execute bit here, so it does not count.
    EXPECT_FALSE(ChildProcess::isExecutableFile(script));
    // Read and execute for the owner are enough to count as executable.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(ChildProcess::isExecutableFile(script));
    // A folder does not count even though it can be entered.
    EXPECT_FALSE(ChildProcess::isExecutableFile(dir.path()));
    EXPECT_FALSE(ChildProcess::isExecutableFile(QString()));
}
