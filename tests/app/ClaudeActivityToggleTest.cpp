/*
 * Tests the menu item that turns local Claude activity monitoring on and off, under a temporary
 * home. Each test writes the three settings flags, then calls refresh or triggers the item. It
 * then checks the derived state, the item's check mark and icon, the alert text, and the flags and
 * settings file left behind. Installers can be injected so that each half, hooks or telemetry, can
 * fail on its own. The choose helper waits for the finished signal before reading the outcome.
 */
#include "app/widgets/ClaudeActivityToggle.h"
#include "activity/ClaudeSettingsFile.h"
#include "platform/Settings.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <gtest/gtest.h>

namespace {

class ClaudeActivityToggleTest : public ::testing::Test
{
protected:
    // An empty optional removes the key instead of writing false, so an unset flag and a false one
    // stay distinct in the settings store.
    static void setFlags(std::optional<bool> activity, std::optional<bool> telemetry, std::optional<bool> disabled)
    {
        const auto settings = Settings::open();
        const std::pair<const char *, std::optional<bool>> flags[] = {{"claudeActivityEnabled", activity},
                                                                      {"claudeTelemetryEnabled", telemetry},
                                                                      {"claudeActivityDisabled", disabled}};
        for (const auto &[key, value] : flags) {
            if (value)
                settings->setValue(QLatin1String(key), *value);
            else
                settings->remove(QLatin1String(key));
        }
    }
    // Returns an invalid QVariant when the key is absent, which lets tests tell an untouched flag
    // from one written as false.
    static QVariant flag(const char *key)
    {
        const auto settings = Settings::open();
        return settings->value(QLatin1String(key));
    }

    // Chooses the item and waits until the alert is up.
    static ClaudeActivityToggle::Outcome choose(ClaudeActivityToggle &toggle)
    {
        // Stays empty until finished fires. The connection is made before the trigger so that an
        // emit during trigger() is still caught.
        std::optional<ClaudeActivityToggle::Outcome> outcome;
        const auto connection = QObject::connect(&toggle, &ClaudeActivityToggle::finished,
                                                 [&](const ClaudeActivityToggle::Outcome &o) { outcome = o; });
        toggle.action()->trigger();
        // If finished never arrives, the expectation fails and a default Outcome is returned, so
        // the test goes on instead of throwing from value().
        EXPECT_TRUE(TestSupport::processEventsUntil([&] { return outcome.has_value(); }));
        // The lambda captures this local by reference, so it must be disconnected before the
        // function returns, or a later choose on the same toggle would write into a dead variable.
        QObject::disconnect(connection);
        return outcome.value_or(ClaudeActivityToggle::Outcome());
    }

    // Each test gets its own home. The hooks installer is handed its path, and the Claude settings
    // file is looked up under it.
    TestSupport::TemporaryHome m_home;
};

} // namespace

TEST_F(ClaudeActivityToggleTest, ItemShowsTheThreeStates)
{
    // In these rows an unset flag counts as off. Exactly one flag true gives mixed, for example
    // hooks true with telemetry unset, or hooks false with telemetry true.
    struct Case
    {
        const char *name;
        std::optional<bool> activity, telemetry;
        ClaudeActivityToggle::State state;
    } cases[] = {
        {"nothing set", std::nullopt, std::nullopt, ClaudeActivityToggle::State::off},
        {"both off", false, false, ClaudeActivityToggle::State::off},
        {"hooks only", true, std::nullopt, ClaudeActivityToggle::State::mixed},
        {"telemetry only", false, true, ClaudeActivityToggle::State::mixed},
        {"both on", true, true, ClaudeActivityToggle::State::on},
    };
    ClaudeActivityToggle toggle;
    EXPECT_EQ(toggle.action()->text(), QStringLiteral("本机 Claude 任务与 token 监测"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setFlags(c.activity, c.telemetry, std::nullopt);
        toggle.refresh();
        EXPECT_EQ(ClaudeActivityToggle::state(), c.state);
        EXPECT_EQ(toggle.action()->isChecked(), c.state == ClaudeActivityToggle::State::on);
        // Only the mixed state carries an icon; on and off show none.
        EXPECT_EQ(toggle.action()->icon().isNull(), c.state != ClaudeActivityToggle::State::mixed);
    }
}

TEST_F(ClaudeActivityToggleTest, APartialFailureKeepsThatPartsFlagAndSaysWhich)
{
    QString hookHome;
    ClaudeActivityToggle::Installers installers;
    // Hooks fail and telemetry succeeds on enabling; on disabling, the opposite half fails.
    installers.installHooks = [&](const QString &, const QString &home) {
        hookHome = home;
        return std::optional<QString>(QStringLiteral("Claude 设置格式无效，未修改配置。"));
    };
    installers.installTelemetry = [](const QString &, uint16_t) { return std::optional<QString>(); };
    installers.uninstallHooks = [](const QString &) { return std::optional<QString>(); };
    installers.uninstallTelemetry = [](const QString &) {
        return std::optional<QString>(QStringLiteral("无法保存遥测配置，请检查本地文件权限。"));
    };
    ClaudeActivityToggle toggle(nullptr, installers);

    // With only the disabled flag set, choosing enables. The failed hook flag must stay unset
    // rather than become false, while the disabled flag is cleared to false.
    setFlags(std::nullopt, std::nullopt, true);
    const auto enabled = choose(toggle);
    EXPECT_TRUE(enabled.enable);
    EXPECT_EQ(hookHome, m_home.path());
    EXPECT_FALSE(flag("claudeActivityEnabled").isValid());
    EXPECT_EQ(flag("claudeTelemetryEnabled").toBool(), true);
    EXPECT_EQ(flag("claudeActivityDisabled").toBool(), false);
    ASSERT_TRUE(toggle.alert());
    EXPECT_TRUE(toggle.alert()->isVisible());
    EXPECT_EQ(toggle.alert()->text(), QStringLiteral("部分设置未完成"));
    EXPECT_EQ(toggle.alert()->informativeText(),
              QStringLiteral("任务 hooks：Claude 设置格式无效，未修改配置。\ntoken 遥测：已启用"));

    // Disabling from "on": the telemetry half fails this time.
    setFlags(true, true, false);
    // Starting from on, choosing disables. The hooks uninstall succeeds, so its flag becomes
    // false, but the telemetry flag stays true after its failure, leaving the state mixed.
    const auto disabled = choose(toggle);
    EXPECT_FALSE(disabled.enable);
    EXPECT_EQ(flag("claudeActivityEnabled").toBool(), false);
    EXPECT_EQ(flag("claudeTelemetryEnabled").toBool(), true);
    EXPECT_EQ(toggle.alert()->informativeText(),
              QStringLiteral("任务 hooks：已停用\ntoken 遥测：无法保存遥测配置，请检查本地文件权限。"));
    EXPECT_EQ(ClaudeActivityToggle::state(), ClaudeActivityToggle::State::mixed);
}

// Default installers write the real settings file under the temporary home, so the install is
// checked on disk.
TEST_F(ClaudeActivityToggleTest, ChoosingTwiceInstallsBothThenRemovesBoth)
{
    ClaudeActivityToggle toggle;
    const auto on = choose(toggle);
    EXPECT_TRUE(on.enable);
    EXPECT_EQ(on.hookError, std::nullopt);
    EXPECT_EQ(on.telemetryError, std::nullopt);
    EXPECT_EQ(toggle.alert()->text(), QStringLiteral("已启用本机 Claude 任务与 token 监测"));
    EXPECT_TRUE(toggle.alert()->informativeText().startsWith(QStringLiteral("之后新开的 Claude Code 会话")));
    EXPECT_EQ(ClaudeActivityToggle::state(), ClaudeActivityToggle::State::on);
    EXPECT_TRUE(toggle.action()->isChecked());

    QFile file(ClaudeSettingsFile::path(m_home.path()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject settings = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    EXPECT_EQ(settings.value("hooks").toObject().size(), 11);
    EXPECT_EQ(settings.value("env").toObject().size(), 6);

    const auto off = choose(toggle);
    EXPECT_FALSE(off.enable);
    EXPECT_EQ(toggle.alert()->text(), QStringLiteral("已停用本机 Claude 任务与 token 监测"));
    EXPECT_EQ(toggle.alert()->informativeText(),
              QStringLiteral("重新打开 Claude Code 会话后不再上报。云端、网页和其他设备的使用仍按额度变化估计转速。"));
    EXPECT_EQ(ClaudeActivityToggle::state(), ClaudeActivityToggle::State::off);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject removed = QJsonDocument::fromJson(file.readAll()).object();
    // Removal drops the env key entirely but keeps each hook key, emptied to an empty array.
    EXPECT_FALSE(removed.contains("env"));
    for (const QJsonValue &groups : removed.value("hooks").toObject())
        EXPECT_EQ(groups, QJsonArray());
}
