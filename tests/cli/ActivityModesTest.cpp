// The built `kavelin` in the install, removal and diagnostics modes, in a temporary home.
#include "activity/ClaudeActivityHookInstaller.h"
#include "activity/ClaudeSettingsFile.h"
#include "platform/Settings.h"
#include "support/PrivateSessionBus.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>

namespace {

// Each test gets its own TestSupport::TemporaryHome. The kavelin children write the Claude
// settings file under it, and settingsFile reads it back through m_home.path().
class ActivityModesTest : public ::testing::Test
{
protected:
    // Runs the built binary with a single option. environment holds extra entries for the child,
    // either NAME=value or the -NAME form used in later tests.
    TestSupport::RunResult kavelin(const char *option, const QStringList &environment = {})
    {
        return TestSupport::run(TestSupport::kavelinBinary(), {QString::fromLatin1(option)}, environment);
    }
    QJsonObject settingsFile() const
    {
        QFile file(ClaudeSettingsFile::path(m_home.path()));
        // A missing or unreadable file gives an empty object, so lookups on it yield undefined
        // values and contains returns false.
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }
    static QVariant flag(const char *key)
    {
        const auto settings = Settings::open();
        // sync is called before reading because a separate kavelin process writes the flags. An
        // invalid QVariant means the key was never written.
        settings->sync();
        return settings->value(QLatin1String(key));
    }

    TestSupport::TemporaryHome m_home;
};

} // namespace

TEST_F(ActivityModesTest, InstallAndRemoveRecordWhatIsOn)
{
    auto result = kavelin("--install-claude-activity-hooks");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardOutput, QStringLiteral("Claude 任务活动采集已启用；请重新开启本地 Code 会话\n").toUtf8());
    EXPECT_TRUE(result.standardError.isEmpty());
    // The expected command is built from the canonical binary path, so the comparison holds only
    // if the installer records that same resolved path.
    const QString command
        = ClaudeActivityHookInstaller::hookCommand(QFileInfo(TestSupport::kavelinBinary()).canonicalFilePath());
    // Reads hooks.Stop[0].hooks and expects exactly one command hook with a timeout of 2.
    EXPECT_EQ(settingsFile().value("hooks").toObject().value("Stop").toArray().at(0).toObject().value("hooks"),
              (QJsonArray {QJsonObject {{"type", "command"}, {"command", command}, {"timeout", 2}}}));
    EXPECT_EQ(flag("claudeActivityEnabled"), true);
    EXPECT_EQ(flag("claudeActivityDisabled"), false);

    // KAVELIN_TELEMETRY_PORT=50001 chooses the port. That port must appear both in the printed
    // message and in the OTEL_EXPORTER_OTLP_LOGS_ENDPOINT written to the env object.
    result = kavelin("--install-claude-telemetry", {QStringLiteral("KAVELIN_TELEMETRY_PORT=50001")});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardOutput,
              QStringLiteral("Claude token 遥测已启用：请重新开启 Claude Code 会话。Kavelin 只在本机 "
                             "http://127.0.0.1:50001/v1/logs 接收 token 计数。\n")
                  .toUtf8());
    EXPECT_EQ(settingsFile().value("env").toObject().value("OTEL_EXPORTER_OTLP_LOGS_ENDPOINT"),
              "http://127.0.0.1:50001/v1/logs");
    EXPECT_EQ(flag("claudeTelemetryEnabled"), true);

    // With telemetry still on, local activity stays on after the hooks go.
    result = kavelin("--uninstall-claude-activity-hooks");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardOutput, QStringLiteral("Claude 任务活动采集已解除\n").toUtf8());
    EXPECT_EQ(flag("claudeActivityEnabled"), false);
    EXPECT_EQ(flag("claudeActivityDisabled"), false);

    result = kavelin("--uninstall-claude-telemetry");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardOutput,
              QStringLiteral("Claude token 遥测已解除；之后新开的 Claude Code 会话不再导出事件\n").toUtf8());
    // Removing telemetry clears its flag and drops the whole env object, not just the endpoint
    // key.
    EXPECT_EQ(flag("claudeTelemetryEnabled"), false);
    EXPECT_FALSE(settingsFile().contains("env"));

    // Now without telemetry, removing the hooks switches local activity off.
    ASSERT_EQ(kavelin("--install-claude-activity-hooks").exitCode, 0);
    ASSERT_EQ(kavelin("--uninstall-claude-activity-hooks").exitCode, 0);
    // The same removal as earlier now also sets claudeActivityDisabled. This flag is the one
    // difference from the removal made while telemetry was on.
    EXPECT_EQ(flag("claudeActivityDisabled"), true);
}

TEST_F(ActivityModesTest, InstallerErrorIsPrintedAndChangesNoFlag)
{
    // A settings file holding a JSON array instead of an object is the invalid input. The parent
    // folder is created first so that the file can be written.
    const QString path = ClaudeSettingsFile::path(m_home.path());
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[]");
    file.close();
    for (const char *option : {"--install-claude-activity-hooks", "--install-claude-telemetry"}) {
        const auto result = kavelin(option);
        EXPECT_EQ(result.exitCode, 1) << option;
        EXPECT_EQ(result.standardOutput, QStringLiteral("Claude 设置格式无效，未修改配置。\n").toUtf8()) << option;
    }
    // None of the three flags was ever written, so a refused install leaves the application
    // settings untouched.
    EXPECT_FALSE(flag("claudeActivityEnabled").isValid());
    EXPECT_FALSE(flag("claudeTelemetryEnabled").isValid());
    EXPECT_FALSE(flag("claudeActivityDisabled").isValid());
}

// Without a home there are no settings to look at: every mode says so, and
// no removal reports success for what it could not look at.
TEST_F(ActivityModesTest, WithoutAHomeEveryModeSaysSo)
{
    const QByteArray noHome = QStringLiteral("HOME 环境变量为空或未设置，找不到 Claude 设置，未修改配置。\n").toUtf8();
    // Covers HOME given an empty value and HOME in the -NAME form. Each form is tried with all
    // four modes, and every combination must fail with the same message.
    for (const QString &home : {QStringLiteral("HOME="), QStringLiteral("-HOME")}) {
        for (const char *option : {"--install-claude-activity-hooks", "--uninstall-claude-activity-hooks",
                                   "--install-claude-telemetry", "--uninstall-claude-telemetry"}) {
            const auto result = kavelin(option, {home});
            EXPECT_EQ(result.exitCode, 1) << option << " " << home.toStdString();
            EXPECT_EQ(result.standardOutput, noHome) << option << " " << home.toStdString();
        }
    }
    // The removal modes also write no flag when they cannot find the settings.
    EXPECT_FALSE(flag("claudeActivityEnabled").isValid());
    EXPECT_FALSE(flag("claudeTelemetryEnabled").isValid());
    EXPECT_FALSE(flag("claudeActivityDisabled").isValid());
}

TEST_F(ActivityModesTest, ActivityStatusAsksTheRunningApplication)
{
    // The status query needs a session bus, and this test starts a private one. Without
    // dbus-daemon the test is skipped rather than failed.
    PrivateSessionBus bus;
    if (!bus.isRunning())
        GTEST_SKIP() << "no dbus-daemon";
    // Mirrors the environment given to the application below: the offscreen platform, with
    // DISPLAY, WAYLAND_DISPLAY and KAVELIN_DATA_DIR left out.
    const QStringList headless {QStringLiteral("QT_QPA_PLATFORM=offscreen"), QStringLiteral("-DISPLAY"),
                                QStringLiteral("-WAYLAND_DISPLAY"), QStringLiteral("-KAVELIN_DATA_DIR")};

    // Nobody answers: the message after the five-second wait.
    auto result = kavelin("--activity-status", headless);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardOutput, QStringLiteral("正在运行的 Kavelin 未响应活动诊断。\n").toUtf8());
    // 4.5 seconds leaves half a second of slack below the wait while still proving the query did
    // wait.
    EXPECT_GE(result.seconds, 4.5);

    QProcess application;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("KAVELIN_DATA_DIR"));
    application.setProcessEnvironment(environment);
    application.start(TestSupport::kavelinBinary(), {QStringLiteral("--demo")});
    ASSERT_TRUE(application.waitForStarted(10000));

    // Running, and listening soon after.
    const QString state = m_home.filePath(QStringLiteral(".local/share/Kavelin/session-state.json"));
    // Processes events until the state file under the temporary home reads "running". A missing or
    // half-written file makes the lambda return false, and polling goes on.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] {
        QFile file(state);
        return file.open(QIODevice::ReadOnly)
            && QJsonDocument::fromJson(file.readAll()).object().value("state") == "running";
    }));
    QJsonObject payload;
    // A running state does not yet mean the query is answered. Up to three attempts are made,
    // stopping at the first exit status 0 whose output parses to a non-empty object.
    for (int attempt = 0; attempt < 3 && payload.isEmpty(); ++attempt) {
        result = kavelin("--activity-status", headless);
        if (result.exitCode == 0)
            payload = QJsonDocument::fromJson(result.standardOutput).object();
    }
    ASSERT_FALSE(payload.isEmpty()) << result.standardOutput.toStdString();
    EXPECT_TRUE(result.standardOutput.endsWith("}\n"));
    // Exactly one newline means the payload is a single compact JSON line.
    EXPECT_EQ(result.standardOutput.count('\n'), 1);
    EXPECT_EQ(payload.value("schemaVersion"), 1);
    EXPECT_EQ(payload.value("version"), "0.7.0");
    EXPECT_EQ(payload.value("claudeSource"), "official");
    for (const char *key : {"observedAt", "claudeQuota", "claudeRefresh", "resetNews", "icons"})
        EXPECT_TRUE(payload.contains(QLatin1String(key))) << key;

    ::kill(static_cast<pid_t>(application.processId()), SIGTERM);
    EXPECT_TRUE(application.waitForFinished(20000));
}
