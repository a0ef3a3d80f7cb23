// The settings file's reading rules, and the one lock that the two activity
// installers and the status-line installer share.
#include "ClaudeSettingsTestHome.h"
#include "activity/ClaudeActivityHookInstaller.h"
#include "activity/ClaudeTelemetryInstaller.h"
#include "platform/Paths.h"

#include <QStandardPaths>
#include <atomic>
#include <cstdlib>
#include <thread>

TEST(ClaudeSettingsFileTest, NumbersThatWouldChangeOnRewriteAreFound)
{
    struct Case
    {
        const char *json;
        bool survives;
    } cases[] = {
        {R"({"a": 9223372036854775807, "b": -9223372036854775808})", true},
        {R"({"a": 9223372036854775808})", false},
        {R"({"a": [1, -18446744073709551616]})", false},
        {R"({"a": 1.5e300, "b": 0.1, "c": -2E-5})", true},
        // Digits inside texts are text.
        {R"({"id": "18446744073709551616", "q": "\"99999999999999999999"})", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ClaudeSettingsFile::numbersSurviveRewrite(c.json), c.survives) << c.json;
}

TEST(ClaudeSettingsFileTest, WrittenPrettySortedWithSlashesAsTheyAre)
{
    const QJsonObject settings {{"b", "http://127.0.0.1/v1"}, {"a", QJsonArray {1}}};
    EXPECT_EQ(ClaudeSettingsFile::encoded(settings),
              "{\n    \"a\": [\n        1\n    ],\n    \"b\": \"http://127.0.0.1/v1\"\n}\n");
}

namespace {

QString python3()
{
    return QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable()
        ? QStringLiteral("/usr/bin/python3")
        : QStandardPaths::findExecutable(QStringLiteral("python3"));
}

} // namespace

// Each installer rewrites the whole file; without the shared lock one of
// them would put back a copy read before another's write, losing that edit.
TEST(ClaudeSettingsFileTest, ThreeInstallersRunningTogetherLoseNothing)
{
    ClaudeSettingsTestHome home;
    const QString python = python3();
    if (python.isEmpty())
        GTEST_SKIP() << "no python3";
    // Two names of one interpreter give two status-line commands, so every
    // status-line install really rewrites the file.
    const QString otherName = home.home() + "/python3-other";
    ASSERT_TRUE(QFile::link(QFileInfo(python).canonicalFilePath(), otherName));
    const QString executable = home.home() + "/bin/kavelin";
    home.write(executable, "#!/bin/sh\n");
    QFile::setPermissions(executable, QFileDevice::ReadOwner | QFileDevice::ExeOwner);

    const QJsonObject userKeys {
        {"model", "opus"},
        {"permissions", QJsonObject {{"allow", QJsonArray {"Bash(git status)", "Read(//etc/**)"}}}},
        {"env", QJsonObject {{"MY_TOKEN_SOURCE", "vault"}}},
        {"hooks",
         QJsonObject {
             {"Stop",
              QJsonArray {QJsonObject {
                  {"hooks", QJsonArray {QJsonObject {{"type", "command"}, {"command", "notify-send done"}}}}}}}}},
    };
    home.writeSettings(userKeys);

    constexpr int rounds = 12;
    std::atomic<int> failures {0};
    std::thread hooks([&] {
        for (int i = 0; i < rounds; ++i) {
            failures += ClaudeActivityHookInstaller::uninstall(home.home()).has_value();
            failures += ClaudeActivityHookInstaller::installIfNeeded(executable, home.home()).has_value();
        }
    });
    std::thread telemetry([&] {
        for (int i = 0; i < rounds; ++i) {
            failures += ClaudeTelemetryInstaller::uninstall(home.home()).has_value();
            failures += ClaudeTelemetryInstaller::install(home.home(), 47318).has_value();
        }
    });
    std::thread statusLine([&] {
        const QByteArray script = QFile::encodeName(Paths::resourcePath("claude_bridge", "py"));
        for (int i = 0; i < rounds; ++i) {
            const QByteArray interpreter = QFile::encodeName(i % 2 ? otherName : python);
            const QByteArray command = "'" + interpreter + "' '" + script + "' install >/dev/null";
            failures += std::system(command.constData()) != 0;
        }
    });
    hooks.join();
    telemetry.join();
    statusLine.join();
    EXPECT_EQ(failures, 0);

    const QJsonObject settings = home.settings();
    ASSERT_FALSE(settings.isEmpty()) << home.read(home.settingsPath()).toStdString();
    EXPECT_EQ(settings.value("model"), userKeys.value("model"));
    EXPECT_EQ(settings.value("permissions"), userKeys.value("permissions"));
    const QJsonObject env = settings.value("env").toObject();
    EXPECT_EQ(env.value("MY_TOKEN_SOURCE"), "vault");
    EXPECT_EQ(env.size(), 7);
    EXPECT_TRUE(settings.value("statusLine").toObject().value("command").toString().contains("bridge.py"));
    const QJsonObject hooksValue = settings.value("hooks").toObject();
    for (const QString &event : ClaudeActivityHookInstaller::eventNames())
        EXPECT_EQ(hooksValue.value(event).toArray().size(), event == "Stop" ? 2 : 1) << event.toStdString();
    EXPECT_EQ(hooksValue.value("Stop").toArray().at(0),
              userKeys.value("hooks").toObject().value("Stop").toArray().at(0));
}
