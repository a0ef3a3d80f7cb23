// The built `kavelin --activity-probe` in a temporary home: one Claude Code
// session recorded by the real hook mode below a process named "claude", and
// one Codex thread whose writer lock this test holds.
#include "activity/CodexRolloutLines.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QString threadId = QStringLiteral("0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");
const QByteArray bothRunning = R"({"claudeRunningTasks":1,"codexRunningTasks":1,"source":"local-task-events"})"
                               "\n";

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Every path under a folder, to see that a read created nothing.
QStringList entriesUnder(const QString &folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << it.next();
    entries.sort();
    return entries;
}

// A running Codex thread: its lock held by this object, its row in the state
// database, its rollout file with a task started a moment ago.
class CodexThread final
{
public:
    explicit CodexThread(const QString &home)
    {
        const QString codex = home + QStringLiteral("/.codex");
        const QString rollout = codex + QStringLiteral("/sessions/2020/01/01/rollout-") + threadId + ".jsonl";
        writeBytes(rollout, QByteArray::fromStdString(CodexRolloutLines::started(CodexRolloutLines::wallClock() - 5)));
        const QString lock = codex + QStringLiteral("/thread-writer-locks/") + threadId + ".lock";
        writeBytes(lock, {});
        m_lock = ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CLOEXEC);
        m_held = m_lock >= 0 && ::flock(m_lock, LOCK_EX | LOCK_NB) == 0;
        sqlite3 *database = nullptr;
        sqlite3_open(QFile::encodeName(codex + QStringLiteral("/state_1.sqlite")).constData(), &database);
        const QString sql = QStringLiteral("CREATE TABLE threads(id TEXT, rollout_path TEXT, archived INTEGER);"
                                           "INSERT INTO threads VALUES('%1', '%2', 0);")
                                .arg(threadId, rollout);
        m_stored = sqlite3_exec(database, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(database);
    }
    ~CodexThread()
    {
        if (m_lock >= 0)
            ::close(m_lock);
    }
    bool ready() const { return m_held && m_stored; }

private:
    int m_lock = -1;
    bool m_held = false;
    bool m_stored = false;
};

QStringList environmentFor(const QTemporaryDir &home)
{
    return {QStringLiteral("HOME=") + home.path(), QStringLiteral("XDG_CONFIG_HOME=") + home.path() + "/.config",
            QStringLiteral("-DISPLAY"), QStringLiteral("-WAYLAND_DISPLAY")};
}

} // namespace

TEST(ActivityProbeModeTest, ARunningClaudeSessionAndCodexThreadCountOneEach)
{
    QTemporaryDir home;
    QTemporaryDir tools;
    const CodexThread codex(home.path());
    ASSERT_TRUE(codex.ready());

    // The hook finds its owner by the executable's name: a copy of the shell named "claude".
    const QString launcher = tools.filePath(QStringLiteral("claude-code/bin/claude"));
    QDir().mkpath(QFileInfo(launcher).path());
    ASSERT_TRUE(QFile::copy(QFileInfo(QStringLiteral("/bin/sh")).canonicalFilePath(), launcher));
    ASSERT_TRUE(writeBytes(tools.filePath(QStringLiteral("event.json")),
                           R"({"hook_event_name":"UserPromptSubmit","session_id":"probe-mode-test"})"));

    // The probe runs while the "claude" process that owns the session still runs.
    const TestSupport::RunResult result = TestSupport::run(
        launcher,
        {QStringLiteral("-c"),
         QStringLiteral("\"$1\" --claude-activity-hook < \"$2\" && \"$1\" --activity-probe; exit $?"),
         QStringLiteral("claude"), TestSupport::kavelinBinary(), tools.filePath(QStringLiteral("event.json"))},
        environmentFor(home));
    ASSERT_FALSE(result.crashed);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.standardError.isEmpty()) << result.standardError.toStdString();
    EXPECT_EQ(result.standardOutput, bothRunning);

    // Switched off, Claude counts nothing; Codex still does. Nothing changes in either folder.
    ASSERT_TRUE(writeBytes(home.filePath(QStringLiteral(".config/Kavelin/Kavelin.conf")),
                           "[General]\nclaudeActivityDisabled=true\n"));
    const QStringList before = entriesUnder(home.path());
    const TestSupport::RunResult disabled
        = TestSupport::run(TestSupport::kavelinBinary(), {QStringLiteral("--activity-probe")}, environmentFor(home));
    EXPECT_EQ(disabled.exitCode, 0);
    EXPECT_EQ(disabled.standardOutput,
              R"({"claudeRunningTasks":0,"codexRunningTasks":1,"source":"local-task-events"})"
              "\n");
    EXPECT_EQ(entriesUnder(home.path()), before);
}

TEST(ActivityProbeModeTest, AnEmptyHomeCountsNothingAndStaysEmpty)
{
    QTemporaryDir home;
    const TestSupport::RunResult result
        = TestSupport::run(TestSupport::kavelinBinary(), {QStringLiteral("--demo"), QStringLiteral("--activity-probe")},
                           environmentFor(home));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.standardError.isEmpty()) << result.standardError.toStdString();
    EXPECT_EQ(result.standardOutput,
              R"({"claudeRunningTasks":0,"codexRunningTasks":0,"source":"local-task-events"})"
              "\n");
    EXPECT_TRUE(entriesUnder(home.path()).isEmpty()) << entriesUnder(home.path()).join(u' ').toStdString();
}

// Without a home the probe still answers with zeros, and says on standard
// error why, so they are not taken for a look that found nothing.
TEST(ActivityProbeModeTest, WithoutAHomeItCountsNothingAndSaysWhy)
{
    QTemporaryDir config;
    const struct
    {
        const char *name;
        QString home;
    } cases[] = {
        {"empty", QStringLiteral("HOME=")},
        {"unset", QStringLiteral("-HOME")},
    };
    for (const auto &c : cases) {
        const TestSupport::RunResult result
            = TestSupport::run(TestSupport::kavelinBinary(), {QStringLiteral("--activity-probe")},
                               {c.home, QStringLiteral("XDG_CONFIG_HOME=") + config.path(), QStringLiteral("-DISPLAY"),
                                QStringLiteral("-WAYLAND_DISPLAY")});
        EXPECT_EQ(result.exitCode, 0) << c.name;
        EXPECT_EQ(result.standardOutput,
                  R"({"claudeRunningTasks":0,"codexRunningTasks":0,"source":"local-task-events"})"
                  "\n")
            << c.name;
        EXPECT_EQ(QString::fromUtf8(result.standardError),
                  QStringLiteral(
                      "HOME 环境变量为空或未设置，找不到 Codex 和 Claude Code 的本地文件，运行中的任务按 0 计。\n"))
            << c.name;
    }
}
