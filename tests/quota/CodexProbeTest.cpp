/*
 * Tests CodexProbe against a Python fake of the codex tool: the order of executable candidates,
 * which KAVELIN_CODEX overrides are skipped, the JSON exchange over the child's stdio, and how
 * each failure ends. FakeCodexRun points the probe at the fake inside a temporary home with an
 * empty PATH. It then reads back the fake's log: the first line describes the start, and later
 * lines hold each message the probe sent. Runs then check that the child, and any grandchild the
 * fake reports, is gone.
 */
#include "quota/CodexProbe.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <sys/types.h>

namespace {

QString fakeCodex()
{
    return TestSupport::fakesDirectory() + QStringLiteral("/fake_codex.py");
}

// One probe run against the fake in a temporary home with an empty PATH.
class FakeCodexRun final
{
public:
    explicit FakeCodexRun(const char *mode)
        : m_codex("KAVELIN_CODEX", fakeCodex().toLocal8Bit()), m_path("PATH", m_emptyPath.path().toLocal8Bit()),
          m_mode("FAKE_CODEX_MODE", QByteArray(mode)),
          m_log("FAKE_CODEX_LOG", m_home.filePath(QStringLiteral("fake-codex.log")).toLocal8Bit())
    {
    }

    QString home() const { return m_home.path(); }

    // What the fake logged: its start line first, then each line it read.
    QList<QJsonObject> log() const
    {
        QFile file(m_home.filePath(QStringLiteral("fake-codex.log")));
        QList<QJsonObject> entries;
        // A missing log means the fake never started; that gives an empty list and so no child id.
        if (!file.open(QIODevice::ReadOnly))
            return entries;
        for (const QByteArray &line : file.readAll().split('\n')) {
            // split leaves an empty piece after the final newline; skipping it avoids adding an
            // empty object.
            if (!line.isEmpty())
                entries.append(QJsonDocument::fromJson(line).object());
        }
        return entries;
    }

    QList<QJsonObject> received() const
    {
        QList<QJsonObject> messages;
        for (const QJsonObject &entry : log()) {
            // Each received entry holds the raw line the fake read as a string, so it is parsed a
            // second time.
            if (entry.contains(QStringLiteral("received")))
                messages.append(
                    QJsonDocument::fromJson(entry.value(QStringLiteral("received")).toString().toUtf8()).object());
        }
        return messages;
    }

    std::optional<pid_t> childProcessId() const
    {
        const QList<QJsonObject> entries = log();
        if (entries.isEmpty())
            return std::nullopt;
        // The pid comes from the start line, which is always the first entry.
        return entries.first().value(QStringLiteral("pid")).toInt();
    }

private:
    // m_home and m_emptyPath are declared before the environment entries because the initialisers
    // of m_path and m_log use their paths, and members are built in declaration order.
    TestSupport::TemporaryHome m_home;
    QTemporaryDir m_emptyPath;
    TestSupport::ScopedEnvironment m_codex;
    TestSupport::ScopedEnvironment m_path;
    TestSupport::ScopedEnvironment m_mode;
    TestSupport::ScopedEnvironment m_log;
};

// Gone and reaped: a zombie would still answer kill(pid, 0).
bool processIsGone(pid_t pid)
{
    // kill with signal 0 only tests for existence. A zombie still exists, so ESRCH also shows the
    // probe waited for the child.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Turns the probe's exception into a return value: nullopt on success, with the object copied out
// when result is given.
std::optional<ProbeError> failureOf(double timeout, QJsonObject *result = nullptr)
{
    try {
        const QJsonObject object = CodexProbe::read(timeout);
        if (result)
            *result = object;
        return std::nullopt;
    } catch (const ProbeError &error) {
        return error;
    }
}

int countMethod(const QList<QJsonObject> &messages, const QString &method)
{
    return static_cast<int>(std::count_if(messages.begin(), messages.end(), [&](const QJsonObject &message) {
        return message.value(QStringLiteral("method")).toString() == method;
    }));
}

} // namespace

// GoogleTest calls this overload to show a ProbeError in failure messages.
void PrintTo(const ProbeError &error, std::ostream *out)
{
    *out << error.what();
}

TEST(CodexProbeTest, CandidatesInOrder)
{
    // Fixed install locations are tried after any override; the last one sits under the given
    // home.
    const QStringList fixed {
        QStringLiteral("/Applications/ChatGPT.app/Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex"),
        QStringLiteral("/Applications/Codex.app/Contents/Resources/codex"),
        QStringLiteral("/Applications/Codex.app/Contents/MacOS/codex"),
        QStringLiteral("/opt/homebrew/bin/codex"),
        QStringLiteral("/usr/local/bin/codex"),
        QStringLiteral("/home/u/.local/bin/codex"),
    };
    EXPECT_EQ(CodexProbe::candidates(std::nullopt, QStringLiteral("/home/u"), std::nullopt), fixed);
    // An empty override is still listed first, while an empty PATH adds nothing.
    EXPECT_EQ(CodexProbe::candidates(QString(), QStringLiteral("/home/u"), QByteArray()),
              QStringList {QString()} + fixed);
    // mid(7) skips the override and the six fixed paths. Empty PATH segments are dropped and a
    // trailing slash is kept, so "/b/" gives "/b//codex".
    EXPECT_EQ(
        CodexProbe::candidates(QStringLiteral("/x/codex"), QStringLiteral("/home/u"), QByteArray("/a::/b/:")).mid(7),
        (QStringList {QStringLiteral("/a/codex"), QStringLiteral("/b//codex")}));
}

TEST(CodexProbeTest, ExecutableSkipsUnusableOverrides)
{
    TestSupport::TemporaryHome home;
    QTemporaryDir bin;
    const QString inPath = bin.filePath(QStringLiteral("codex"));
    ASSERT_TRUE(QFile::link(fakeCodex(), inPath));
    const QString plain = home.filePath(QStringLiteral("not-executable"));
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    // The only tool is the link in bin, reached through a PATH with empty segments and a trailing
    // slash, so each override below must fall through to bin//codex.
    TestSupport::ScopedEnvironment path("PATH", QByteArray("::") + bin.path().toLocal8Bit() + "/:");
    // Unset, empty, a plain non-executable file, a directory and a missing path are each overrides
    // that must be skipped.
    for (const std::optional<QByteArray> &override :
         {std::optional<QByteArray>(), std::optional<QByteArray>(""), std::optional(plain.toLocal8Bit()),
          std::optional(home.path().toLocal8Bit()), std::optional(QByteArray("/nowhere/codex"))}) {
        TestSupport::ScopedEnvironment codex("KAVELIN_CODEX", override);
        EXPECT_EQ(CodexProbe::executable(), bin.path() + QStringLiteral("//codex"));
    }
    TestSupport::ScopedEnvironment codex("KAVELIN_CODEX", fakeCodex().toLocal8Bit());
    EXPECT_EQ(CodexProbe::executable(), fakeCodex());

    TestSupport::ScopedEnvironment noCodex("KAVELIN_CODEX", std::nullopt);
    TestSupport::ScopedEnvironment noPath("PATH", std::nullopt);
    // With neither an override nor PATH nothing is found, and read fails with executableMissing.
    EXPECT_FALSE(CodexProbe::executable());
    EXPECT_EQ(failureOf(5), ProbeError::executableMissing);
}

TEST(CodexProbeTest, ReadsTheRateLimitsOverTheExchange)
{
    for (const char *mode : {"normal", "banner"}) {
        FakeCodexRun run(mode);
        QJsonObject result;
        // Both modes must succeed and return the fake's reset-credit count of 2.
        ASSERT_EQ(failureOf(20, &result), std::nullopt) << mode;
        EXPECT_EQ(
            result.value(QStringLiteral("rateLimitResetCredits")).toObject().value(QStringLiteral("availableCount")),
            QJsonValue(2))
            << mode;

        const QList<QJsonObject> log = run.log();
        ASSERT_FALSE(log.isEmpty());
        // The child is started as an app server over stdio, with the temporary home as its working
        // directory.
        EXPECT_EQ(log.first().value(QStringLiteral("argv")).toArray(),
                  (QJsonArray {QStringLiteral("app-server"), QStringLiteral("--listen"), QStringLiteral("stdio://")}));
        EXPECT_EQ(QDir(log.first().value(QStringLiteral("cwd")).toString()).canonicalPath(),
                  QDir(run.home()).canonicalPath());

        const QList<QJsonObject> received = run.received();
        ASSERT_GE(received.size(), 3);
        // The exchange must be exactly this: initialize with id 0 and client info, then the
        // initialized notification without an id, then the rate-limits request with id 1 and no
        // params.
        const QJsonObject expectedInitialize {
            {QStringLiteral("id"), 0},
            {QStringLiteral("method"), QStringLiteral("initialize")},
            {QStringLiteral("params"),
             QJsonObject {{QStringLiteral("clientInfo"),
                           QJsonObject {{QStringLiteral("name"), QStringLiteral("kavelin")},
                                        {QStringLiteral("title"), QStringLiteral("Kavelin")},
                                        {QStringLiteral("version"), QStringLiteral("0.7.0")}}}}},
        };
        EXPECT_EQ(received[0], expectedInitialize);
        EXPECT_EQ(received[1],
                  (QJsonObject {{QStringLiteral("method"), QStringLiteral("initialized")},
                                {QStringLiteral("params"), QJsonObject {}}}));
        EXPECT_EQ(received[2],
                  (QJsonObject {{QStringLiteral("id"), 1},
                                {QStringLiteral("method"), QStringLiteral("account/rateLimits/read")}}));
        // The child must already be reaped when read returns.
        ASSERT_TRUE(run.childProcessId());
        EXPECT_TRUE(processIsGone(*run.childProcessId())) << mode;
    }
}

TEST(CodexProbeTest, FailuresStopAndReapTheChild)
{
    struct Case
    {
        const char *mode;
        double timeout;
        ProbeError expected;
    } cases[] = {
        {"error", 20, ProbeError::serviceUnavailable},
        {"exit", 20, ProbeError::serviceUnavailable},
        {"close-input", 20, ProbeError::serviceUnavailable},
        // The child exits at once but leaves a process holding its output.
        {"grandchild", 20, ProbeError::serviceUnavailable},
        {"flood", 20, ProbeError::invalidResponse},
        {"no-result", 1.5, ProbeError::timedOut},
        {"silent", 0.5, ProbeError::timedOut},
        {"normal", 0, ProbeError::timedOut},
    };
    // An error reply, an exit, closed input or a grandchild holding the output give
    // serviceUnavailable; a flood gives invalidResponse; silence or a missing result gives
    // timedOut. Even the normal fake times out with a zero deadline.
    for (const Case &c : cases) {
        FakeCodexRun run(c.mode);
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(failureOf(c.timeout), c.expected) << c.mode;
        // Failures that need no deadline come well before it.
        if (c.expected != ProbeError::timedOut) {
            EXPECT_LT(timer.elapsed(), 15000) << c.mode;
        }
        if (const auto pid = run.childProcessId()) {
            EXPECT_TRUE(processIsGone(*pid)) << c.mode;
        }
        // A grandchild reported in the log must be dead as well, since it kept the output pipe
        // open after the child exited.
        for (const QJsonObject &entry : run.log()) {
            if (entry.contains(QStringLiteral("grandchild"))) {
                EXPECT_FALSE(TestSupport::processIsAlive(entry.value(QStringLiteral("grandchild")).toInteger()));
            }
        }
        // An error reply to initialize must stop the exchange before the rate-limits request is
        // sent.
        if (std::string_view(c.mode) == "error") {
            EXPECT_EQ(countMethod(run.received(), QStringLiteral("account/rateLimits/read")), 0);
        }
    }

    // A write into a closed pipe must neither end this process nor leave a
    // SIGPIPE pending or blocked behind.
    sigset_t mask;
    // Passing a null new set reads the thread's mask without changing it.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &mask), 0);
    EXPECT_EQ(sigismember(&mask, SIGPIPE), 0);
    sigset_t pending;
    ASSERT_EQ(::sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(CodexProbeTest, ChildThatIgnoresTerminateIsKilled)
{
    FakeCodexRun run("ignore-term");
    QElapsedTimer timer;
    timer.start();
    // Long enough for the fake to start and record itself on a loaded machine.
    EXPECT_EQ(failureOf(4), ProbeError::timedOut);
    // The time-out, the one-second grace and some slack.
    EXPECT_LT(timer.elapsed(), 4 * 1000 + 1000 + 3000);
    ASSERT_TRUE(run.childProcessId());
    // The kill after the grace period must also be followed by reaping.
    EXPECT_TRUE(processIsGone(*run.childProcessId()));
}

TEST(CodexProbeTest, SecondInitializeAnswerIsIgnored)
{
    // The fake answers initialize twice; the probe must still send initialized and the request
    // only once each.
    FakeCodexRun run("double-init");
    ASSERT_EQ(failureOf(20), std::nullopt);
    const QList<QJsonObject> received = run.received();
    EXPECT_EQ(countMethod(received, QStringLiteral("initialized")), 1);
    EXPECT_EQ(countMethod(received, QStringLiteral("account/rateLimits/read")), 1);
}

TEST(CodexProbeTest, ErrorTexts)
{
    // Pins the user-visible text for each error code.
    EXPECT_EQ(ProbeError(ProbeError::executableMissing).message(), QStringLiteral("未找到 Codex · 请先安装并登录"));
    EXPECT_EQ(ProbeError(ProbeError::timedOut).message(), QStringLiteral("同步超时 · 将自动重试"));
    EXPECT_EQ(ProbeError(ProbeError::serviceUnavailable).message(),
              QStringLiteral("暂时无法读取额度 · 请检查网络与 Codex 登录"));
    EXPECT_EQ(ProbeError(ProbeError::invalidResponse).message(), QStringLiteral("当前 Codex 未返回可用额度"));
}
