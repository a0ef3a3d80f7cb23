/*
 * Runs ClaudeUsageProbe against a scripted fake tool, chosen by FAKE_CLAUDE_SCENARIO and slowed by
 * FAKE_CLAUDE_DELAY. The tests check the reading, the error for each ending, the timeout with its
 * forced kill, and what the command-line probe prints. readWith sets those variables and times one
 * read. Afterwards the tests ask the kernel whether any child, running or zombie, is left.
 * ProcessSafety::configure runs once before the suite's first test.
 */
#include "quota/ClaudeUsageProbe.h"
#include "quota/ClaudeUsageError.h"

#include "app/hook/ProcessSafety.h"
#include "support/FakeClaude.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>

#include <cerrno>
#include <sys/wait.h>

namespace {

using Seconds = std::chrono::duration<double>;

struct Outcome
{
    std::optional<ProviderState> state;
    std::optional<ClaudeUsageError::Case> error;
    double seconds = 0.0;
};

// The scenario variables are set before the read and stay set afterwards. The steady clock
// measures the call, so wall-clock changes cannot skew the time taken.
Outcome readWith(const char *scenario, double timeout, const char *delay = "0")
{
    qputenv("FAKE_CLAUDE_SCENARIO", scenario);
    qputenv("FAKE_CLAUDE_DELAY", delay);
    Outcome outcome;
    const auto start = std::chrono::steady_clock::now();
    try {
        outcome.state = ClaudeUsageProbe::read(timeout);
    } catch (const ClaudeUsageError &error) {
        outcome.error = error.value();
    }
    outcome.seconds = Seconds(std::chrono::steady_clock::now() - start).count();
    return outcome;
}

// No child of this process is left, running or as a zombie.
bool noChildLeft()
{
    // waitpid fails with ECHILD only when there is no child at all. It returns 0 for a running
    // child, and reaps and returns the pid of a zombie, so either case makes this false.
    return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

class ClaudeUsageProbeTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ProcessSafety::configure(); }
};

} // namespace

TEST_F(ClaudeUsageProbeTest, StartsTheToolExactlyAndReadsAFreshAnswer)
{
    FakeClaude fake;
    // Opposing values in this process's environment show that the child still gets DO_NOT_TRACK=1
    // and never sees CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC.
    qputenv("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
    qputenv("DO_NOT_TRACK", "0");
    const qint64 base = QDateTime::currentSecsSinceEpoch();
    // Pins the fake's clock to base, so its reset times are base plus the fake's fixed offsets.
    qputenv("FAKE_CLAUDE_NOW", QByteArray::number(base));
    const Date before = Date::now();
    const Outcome outcome = readWith("fresh", 20.0);
    // Unset before any ASSERT, so an early return cannot leave them set for later tests.
    qunsetenv("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC");
    qunsetenv("DO_NOT_TRACK");
    ASSERT_TRUE(outcome.state.has_value()) << outcome.error.value_or(ClaudeUsageError::executableMissing);
    const ProviderState &state = *outcome.state;
    EXPECT_EQ(state.name, QStringLiteral("Claude · 实时"));
    ASSERT_EQ(state.windows.size(), 2);
    EXPECT_EQ(state.windows[0].id, QStringLiteral("five_hour"));
    EXPECT_EQ(state.windows[0].usedPercent, 37.5);
    EXPECT_NEAR(state.windows[0].resetsAt->secondsSince1970(), base + FakeClaude::fiveHourResetAfter, 1e-6);
    EXPECT_EQ(state.windows[1].id, QStringLiteral("seven_day"));
    EXPECT_EQ(state.windows[1].resetsAt, Date(base + FakeClaude::sevenDayResetAfter));
    // updatedAt comes from the live clock, not the fake's pinned time, so it must fall between
    // before and now.
    ASSERT_TRUE(state.updatedAt.has_value());
    EXPECT_GE(*state.updatedAt, before);
    EXPECT_LE(*state.updatedAt, Date::now());

    const QJsonObject start = fake.lastStart();
    // The fake records its argv, working directory and environment at start. The arguments must
    // equal arguments() exactly: twelve entries, the fourth an empty string.
    EXPECT_EQ(start.value(QStringLiteral("arguments")).toVariant().toStringList(), ClaudeUsageProbe::arguments());
    EXPECT_EQ(ClaudeUsageProbe::arguments().size(), 12);
    EXPECT_EQ(ClaudeUsageProbe::arguments().at(3), QString());
    // Compared canonically because the temporary directory may be reached through a symlink.
    EXPECT_EQ(start.value(QStringLiteral("cwd")).toString(), QDir(QDir::tempPath()).canonicalPath());
    const QJsonObject environment = start.value(QStringLiteral("environment")).toObject();
    EXPECT_EQ(environment.value(QStringLiteral("DISABLE_TELEMETRY")), QStringLiteral("1"));
    EXPECT_EQ(environment.value(QStringLiteral("DO_NOT_TRACK")), QStringLiteral("1"));
    EXPECT_EQ(environment.value(QStringLiteral("CLAUDE_CODE_ENABLE_PROMPT_SUGGESTION")), QStringLiteral("false"));
    EXPECT_FALSE(environment.contains(QStringLiteral("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC")));
    EXPECT_EQ(environment.value(QStringLiteral("HOME")), fake.home());
    EXPECT_TRUE(noChildLeft());
}

TEST_F(ClaudeUsageProbeTest, EachScenarioEndsAsItShould)
{
    FakeClaude fake;
    struct Case
    {
        const char *scenario;
        std::optional<ClaudeUsageError::Case> error;
        // Expected age of updatedAt in seconds. A 120-second-old snapshot is accepted with its own
        // age; one 301 seconds old is refused as unconfirmed.
        double age = 0.0;
        const char *delay = "0";
    } cases[] = {
        {"noise", std::nullopt},
        {"fresh-late", std::nullopt, 0.0, "0.5"},
        {"snapshot-120", std::nullopt, 120.0},
        {"snapshot-301", ClaudeUsageError::unconfirmed},
        {"limits-unavailable", ClaudeUsageError::noSubscriptionLimits},
        {"init-rate-limit", ClaudeUsageError::rateLimited},
        {"init-429", ClaudeUsageError::rateLimited},
        {"init-other", ClaudeUsageError::unavailable},
        {"exit-after-init", ClaudeUsageError::unavailable},
        {"no-evidence", ClaudeUsageError::unconfirmed},
        {"attempt-only", ClaudeUsageError::endpointUnavailable},
        {"status-401", ClaudeUsageError::signedOut},
        {"status-403", ClaudeUsageError::serviceRejected},
        {"status-429", ClaudeUsageError::rateLimited},
    };
    for (const Case &c : cases) {
        const Outcome outcome = readWith(c.scenario, 15.0, c.delay);
        EXPECT_EQ(outcome.error, c.error) << c.scenario;
        if (outcome.state) {
            EXPECT_NEAR(Date::now().timeIntervalSince(*outcome.state->updatedAt), c.age, 5.0) << c.scenario;
        }
        // Each ending must be recognised well inside the 15-second timeout, not by running into
        // it.
        EXPECT_LT(outcome.seconds, 10.0) << c.scenario;
        EXPECT_TRUE(noChildLeft()) << c.scenario;
    }
}

TEST_F(ClaudeUsageProbeTest, TimesOutAndKillsAToolThatIgnoresTerminate)
{
    FakeClaude fake;
    // A zero timeout ends at once, yet the probe must still leave no child behind.
    Outcome outcome = readWith("silence", 0.0);
    EXPECT_EQ(outcome.error, ClaudeUsageError::timedOut);
    EXPECT_TRUE(noChildLeft());

    // Generous enough for the fake to start and ignore the request under load;
    // the grace second then shows in the time taken.
    outcome = readWith("ignore-term", 6.0);
    EXPECT_EQ(outcome.error, ClaudeUsageError::timedOut);
    ASSERT_TRUE(fake.lastStart().contains(QStringLiteral("pid")));
    // 6.9 is the 6-second timeout plus the one-second grace before the kill, less a tenth for
    // slack.
    EXPECT_GE(outcome.seconds, 6.9);
    EXPECT_LT(outcome.seconds, 15.0);
    EXPECT_TRUE(noChildLeft());
}

TEST_F(ClaudeUsageProbeTest, NoToolStartsNothing)
{
    TestSupport::TemporaryHome home;
    const QByteArray oldPath = qgetenv("PATH");
    // An empty temporary directory as PATH leaves no tool to find. PATH is restored before any
    // assertion can return early.
    qputenv("PATH", home.path().toLocal8Bit());
    const Outcome outcome = readWith("fresh", 5.0);
    qputenv("PATH", oldPath);
    qunsetenv("FAKE_CLAUDE_SCENARIO");
    qunsetenv("FAKE_CLAUDE_DELAY");
    EXPECT_EQ(outcome.error, ClaudeUsageError::executableMissing);
}

TEST_F(ClaudeUsageProbeTest, CommandLineProbePrintsTheReadingOrTheError)
{
    FakeClaude fake;
    const QString path = QStringLiteral("PATH=") + QString::fromLocal8Bit(fake.path());
    const QStringList probe {QStringLiteral("--claude-probe")};
    const qint64 base = QDateTime::currentSecsSinceEpoch();

    // Runs the application binary with this environment. A good reading prints one indented JSON
    // object followed by exactly one newline, and nothing on standard error.
    TestSupport::RunResult result = TestSupport::run(
        TestSupport::kavelinBinary(), probe,
        {path, QStringLiteral("FAKE_CLAUDE_SCENARIO=fresh"), QStringLiteral("FAKE_CLAUDE_NOW=%1").arg(base)});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.standardError.isEmpty());
    EXPECT_TRUE(result.standardOutput.endsWith("}\n"));
    EXPECT_FALSE(result.standardOutput.endsWith("\n\n"));
    const QJsonObject report = QJsonDocument::fromJson(result.standardOutput).object();
    EXPECT_EQ(report.value(QStringLiteral("source")), QStringLiteral("claude-official-cli"));
    EXPECT_NEAR(report.value(QStringLiteral("capturedAt")).toDouble(), Date::now().secondsSince1970(), 60.0);
    const QJsonArray windows = report.value(QStringLiteral("windows")).toArray();
    ASSERT_EQ(windows.size(), 2);
    const QJsonObject first = windows.at(0).toObject();
    // QJsonObject::keys is sorted, so this pins each window to exactly these three fields.
    EXPECT_EQ(first.keys(),
              (QStringList {QStringLiteral("id"), QStringLiteral("resetsAt"), QStringLiteral("usedPercent")}));
    EXPECT_EQ(first.value(QStringLiteral("id")), QStringLiteral("five_hour"));
    EXPECT_EQ(first.value(QStringLiteral("usedPercent")), 37.5);
    EXPECT_NEAR(first.value(QStringLiteral("resetsAt")).toDouble(), base + FakeClaude::fiveHourResetAfter, 1e-6);
    // Four spaces before the first key show that the output uses the indented format.
    EXPECT_TRUE(result.standardOutput.contains("\n    \"source\""));

    struct Case
    {
        const char *name;
        QStringList environment;
        ClaudeUsageError::Case error;
    } cases[] = {
        {"rate limited", {path, QStringLiteral("FAKE_CLAUDE_SCENARIO=init-429")}, ClaudeUsageError::rateLimited},
        {"signed out", {path, QStringLiteral("FAKE_CLAUDE_SCENARIO=status-401")}, ClaudeUsageError::signedOut},
        {"no tool", {QStringLiteral("PATH=") + fake.home()}, ClaudeUsageError::executableMissing},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        result = TestSupport::run(TestSupport::kavelinBinary(), probe, c.environment);
        // Failures exit with 1 and print the error's message plus one newline to standard output.
        EXPECT_EQ(result.exitCode, 1) << c.environment.join(u' ').toStdString();
        EXPECT_EQ(result.standardOutput, ClaudeUsageError(c.error).message().toUtf8() + '\n');
        EXPECT_TRUE(result.standardError.isEmpty());
    }
}
