/*
 * Exercises ClaudeAuthProbe, which looks for a claude executable in fixed install places and then
 * on PATH, runs it as auth status and reads a JSON loggedIn boolean from its output. candidates
 * and loggedInFromOutput are tested as pure functions; the rest runs against FakeClaude, whose
 * answer is picked through FAKE_CLAUDE_* environment variables and whose last start, with its
 * arguments and pid, is read back through lastStart. After each run the test also checks that the
 * process has no child left, so the tool must be reaped, not just abandoned.
 */
#include "quota/ClaudeAuthProbe.h"

#include "support/FakeClaude.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/wait.h>

using namespace std::chrono_literals;

TEST(ClaudeAuthProbeTest, CandidatesPutFixedPlacesBeforePath)
{
    const QStringList fixed {QStringLiteral("/opt/homebrew/bin/claude"), QStringLiteral("/usr/local/bin/claude"),
                             QStringLiteral("/h/.local/bin/claude")};
    EXPECT_EQ(ClaudeAuthProbe::candidates(QStringLiteral("/h"), std::nullopt), fixed);
    const QStringList fromPath {QStringLiteral("/a/claude"), QStringLiteral("/b//claude"), QStringLiteral("~/c/claude"),
                                QStringLiteral("/a/claude")};
    // PATH is split on colons with empty entries skipped and nothing normalised: /b/ gives
    // /b//claude, ~ is not expanded, and /a appears twice because duplicates are kept, all after
    // the three fixed places.
    EXPECT_EQ(ClaudeAuthProbe::candidates(QStringLiteral("/h"), QByteArray(":/a::/b/:~/c:/a:")), fixed + fromPath);
}

TEST(ClaudeAuthProbeTest, FindsTheToolInHomeBeforePath)
{
    FakeClaude fake;
    EXPECT_EQ(ClaudeAuthProbe::executable(), fake.binDirectory() + QStringLiteral("/claude"));
    QDir(fake.home()).mkpath(QStringLiteral(".local/bin"));
    const QString local = fake.home() + QStringLiteral("/.local/bin/claude");
    QFile::link(TestSupport::fakesDirectory() + QStringLiteral("/fake_claude.py"), local);
    EXPECT_EQ(ClaudeAuthProbe::executable(), local);
}

TEST(ClaudeAuthProbeTest, ReadsTheLoggedInAnswer)
{
    struct Case
    {
        const char *name;
        const char *output;
        std::optional<bool> expected;
    } cases[] = {
        {"logged in with a method", R"({"loggedIn":true,"authMethod":"x"})", true},
        {"logged out", R"({"loggedIn":false})", false},
        {"text for true", R"({"loggedIn":"true"})", std::nullopt},
        {"null", R"({"loggedIn":null})", std::nullopt},
        {"member missing", R"({"other":true})", std::nullopt},
        {"empty object", R"({})", std::nullopt},
        {"array", R"([true])", std::nullopt},
        {"cut short", R"({"loggedIn":true)", std::nullopt},
        {"empty output", "", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only a real JSON boolean under loggedIn gives an answer; a string, null, missing member,
        // array, truncated or empty output all give no answer.
        EXPECT_EQ(ClaudeAuthProbe::loggedInFromOutput(c.output), c.expected) << c.output;
    }
}

TEST(ClaudeAuthProbeTest, AsksTheToolAndNeverLeavesItRunning)
{
    FakeClaude fake;
    struct Case
    {
        const char *mode;
        std::optional<bool> expected;
    } cases[] = {{"in", true}, {"out", false}, {"text", std::nullopt}, {"none", std::nullopt}, {"big", std::nullopt}};
    for (const Case &c : cases) {
        qputenv("FAKE_CLAUDE_AUTH", c.mode);
        EXPECT_EQ(ClaudeAuthProbe::isLoggedIn(), c.expected) << c.mode;
        const QJsonObject start = fake.lastStart();
        EXPECT_EQ(start.value(QStringLiteral("arguments")).toVariant().toStringList(),
                  (QStringList {QStringLiteral("auth"), QStringLiteral("status")}));
        // waitpid on any child failing with ECHILD means this process has no children at all,
        // zombies included, so the probe waited for the tool.
        EXPECT_TRUE(::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD) << c.mode;
    }

    // A hung tool that ignores the terminate request is killed and reaped; the
    // time-out leaves the fake room to start under load, and the grace second shows.
    qputenv("FAKE_CLAUDE_AUTH", "hang");
    const qint64 previous = fake.lastStart().value(QStringLiteral("pid")).toInteger();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ClaudeAuthProbe::isLoggedIn(8s), std::nullopt);
    const auto taken = std::chrono::steady_clock::now() - start;
    // A new pid proves the hang run really started a fresh fake, so the timing below is not
    // measured against an earlier start.
    ASSERT_NE(fake.lastStart().value(QStringLiteral("pid")).toInteger(), previous);
    // 8.9s is the 8s time-out plus most of the grace second; anything shorter means the tool was
    // killed too early.
    EXPECT_GE(taken, 8900ms);
    EXPECT_LT(taken, 20s);
    EXPECT_TRUE(::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD);
}

TEST(ClaudeAuthProbeTest, AProcessLeftHoldingTheOutputNeitherDelaysTheAnswerNorOutlivesIt)
{
    FakeClaude fake;
    const TestSupport::ScopedEnvironment grandchild("FAKE_CLAUDE_GRANDCHILD", QByteArray("1"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ClaudeAuthProbe::isLoggedIn(60s), true);
    // The tool's own end decides, not the deadline that the held pipe would run into.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    QFile pid(fake.home() + QStringLiteral("/fake-claude-grandchild"));
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
    // The grandchild wrote its pid to this file; it must be gone once the answer is returned.
    EXPECT_FALSE(TestSupport::processIsAlive(pid.readAll().toLongLong()));
}

TEST(ClaudeAuthProbeTest, NoToolNoAnswer)
{
    TestSupport::TemporaryHome home;
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", home.path().toLocal8Bit());
    EXPECT_EQ(ClaudeAuthProbe::executable(), std::nullopt);
    EXPECT_EQ(ClaudeAuthProbe::isLoggedIn(), std::nullopt);
    // The checks above are EXPECTs, which do not return on failure, so PATH is always restored
    // here.
    qputenv("PATH", oldPath);
}
