// Ctrl+C, a hang-up or SIGTERM on a one-shot read ends the tool it started,
// then the read itself, by that same signal.
#include "support/FakeClaude.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>

namespace {

// The process id in the first line of `path` that has one; 0 while there is none.
pid_t startedTool(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const qint64 pid = QJsonDocument::fromJson(line).object().value(QStringLiteral("pid")).toInteger();
        if (pid > 0)
            return static_cast<pid_t>(pid);
    }
    return 0;
}

bool isGone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

TEST(ProbeInterruptionTest, ASignalEndsTheToolThenTheRead)
{
    struct Case
    {
        const char *name;
        const char *option;
        int signal;
    } cases[] = {
        {"Ctrl+C on the Codex read", "--probe", SIGINT},
        {"Ctrl+C on the Claude read", "--claude-probe", SIGINT},
        {"a hang-up on the Codex read", "--probe", SIGHUP},
        {"SIGTERM on the Claude read", "--claude-probe", SIGTERM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both fakes ignore SIGTERM and never answer, as a hung tool does.
        const FakeClaude claude;
        const QString codexLog = claude.home() + QStringLiteral("/codex-log.jsonl");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("KAVELIN_CODEX"), TestSupport::fakesDirectory() + "/fake_codex.py");
        environment.insert(QStringLiteral("FAKE_CODEX_MODE"), QStringLiteral("ignore-term"));
        environment.insert(QStringLiteral("FAKE_CODEX_LOG"), codexLog);
        environment.insert(QStringLiteral("FAKE_CLAUDE_SCENARIO"), QStringLiteral("ignore-term"));
        const QString startRecord = qstrcmp(c.option, "--probe") == 0
            ? codexLog
            : claude.home() + QStringLiteral("/fake-claude-record.jsonl");

        QProcess probe;
        probe.setProcessEnvironment(environment);
        TestSupport::setChildSignals(probe, {}, true);
        probe.start(TestSupport::kavelinBinary(), {QString::fromLatin1(c.option)});
        ASSERT_TRUE(probe.waitForStarted(10000));
        pid_t tool = 0;
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return (tool = startedTool(startRecord)) > 0; }, 30000));

        // What a terminal sends its foreground process group; the tool has a group of its own.
        ::kill(-static_cast<pid_t>(probe.processId()), c.signal);
        EXPECT_TRUE(probe.waitForFinished(20000));
        EXPECT_EQ(probe.exitStatus(), QProcess::CrashExit);
        EXPECT_EQ(probe.exitCode(), c.signal);
        EXPECT_TRUE(probe.readAllStandardOutput().isEmpty());
        EXPECT_TRUE(isGone(tool)) << "the tool is left running";
        if (!isGone(tool))
            ::kill(tool, SIGKILL);
        if (probe.state() != QProcess::NotRunning) {
            probe.kill();
            probe.waitForFinished();
        }
    }
}
