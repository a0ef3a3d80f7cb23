/*
 * Drives install and uninstall against a temporary home and checks both the returned message and
 * the files left behind: the settings file, the install record and the backups. A nullopt result
 * means success and any text is a refusal. Each refusal case also checks that the settings file
 * kept its inode and modification time, or its exact bytes. The cases cover a first install,
 * repeated and re-ported installs, values the user set, malformed settings or records, and
 * install/remove cycles.
 */
#include "activity/ClaudeTelemetryInstaller.h"
#include "ClaudeSettingsTestHome.h"

namespace {

using namespace ClaudeTelemetryInstaller;

const QString recordName = QStringLiteral("telemetry-install.json");

// Expected refusal when env already holds key with a different value; only the key varies between
// cases.
QString conflict(const QString &key)
{
    return QStringLiteral("Claude 设置的 env 里已有 ") + key
        + QStringLiteral(
               "，取值与 Kavelin 需要的不同，未修改配置。若你在用自己的 OpenTelemetry 采集器，请保留原设置。");
}

// Builds the JSON object the installer should write under "env" from its own environment(port)
// map, so expectations follow that map instead of a copied list.
QJsonObject wanted(uint16_t port)
{
    QJsonObject env;
    const auto entries = environment(port);
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        env.insert(it.key(), it.value());
    return env;
}

class ClaudeTelemetryInstallerTest : public ::testing::Test, protected ClaudeSettingsTestHome
{
protected:
    // Backups sit in the install folder under this prefix; their count tells whether an install
    // took a new one.
    QStringList backups() const { return installFolderEntries("telemetry-settings.backup-"); }
};

} // namespace

TEST_F(ClaudeTelemetryInstallerTest, InstallWritesBackupRecordAndTheSixEntries)
{
    EXPECT_EQ(environment(47318).value("OTEL_EXPORTER_OTLP_LOGS_ENDPOINT"), "http://127.0.0.1:47318/v1/logs");
    // With no settings file yet, install creates one holding only "env".
    ASSERT_EQ(install(home(), 47318), std::nullopt);
    EXPECT_EQ(settings(), (QJsonObject {{"env", wanted(47318)}}));
    // The new settings file is readable and writable by its owner only.
    EXPECT_EQ(permissions(settingsPath()), 0600u);
    const QJsonObject record = this->record(recordName);
    EXPECT_EQ(record.value("schemaVersion"), 1);
    EXPECT_EQ(record.value("env"), wanted(47318));
    ASSERT_EQ(backups(), QStringList {record.value("backup").toString()});
    // The name is the prefix (26 characters), a 36-character UUID and ".json" (5): 26 + 36 + 5 =
    // 67, as in the name built in the invalid-record test.
    EXPECT_EQ(backups().at(0).size(), 67);
    // The backup of a missing settings file is an empty object.
    EXPECT_EQ(read(installFile(backups().at(0))), "{}");

    // Again with the same port: nothing is written.
    const auto settingsIdentity = identity(settingsPath());
    const auto recordIdentity = identity(installFile(recordName));
    // An unchanged inode and modification time afterwards show the files were neither replaced nor
    // touched.
    ASSERT_EQ(install(home(), 47318), std::nullopt);
    EXPECT_EQ(identity(settingsPath()), settingsIdentity);
    EXPECT_EQ(identity(installFile(recordName)), recordIdentity);

    // Another port replaces only the endpoint, which we wrote.
    ASSERT_EQ(install(home(), 50000), std::nullopt);
    EXPECT_EQ(settings().value("env"), wanted(50000));
    EXPECT_EQ(this->record(recordName).value("env"), wanted(50000));
    // A later install over the record's own values takes no second backup.
    EXPECT_EQ(backups().size(), 1);
}

TEST_F(ClaudeTelemetryInstallerTest, ValuesTheUserSetAreNeitherChangedNorTakenOver)
{
    struct Case
    {
        const char *name;
        QJsonObject env;
        QString conflictKey;
    } cases[] = {
        {"exporter set", {{"OTEL_LOGS_EXPORTER", "console"}}, "OTEL_LOGS_EXPORTER"},
        {"telemetry turned off",
         {{"OTEL_LOGS_EXPORTER", "console"}, {"CLAUDE_CODE_ENABLE_TELEMETRY", "0"}},
         "CLAUDE_CODE_ENABLE_TELEMETRY"},
        {"interval set", {{"OTEL_LOGS_EXPORT_INTERVAL", 1000}}, "OTEL_LOGS_EXPORT_INTERVAL"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeSettings({{"env", c.env}, {"model", "opus"}});
        const auto before = identity(settingsPath());
        // In the turned-off case both keys differ from what is wanted, yet the message names
        // CLAUDE_CODE_ENABLE_TELEMETRY; a number 1000 for the interval also counts as a conflict.
        EXPECT_EQ(install(home(), 47318), conflict(c.conflictKey));
        EXPECT_EQ(identity(settingsPath()), before);
        // A refusal leaves no record and no backup behind.
        EXPECT_FALSE(QFileInfo::exists(installFile(recordName)));
        EXPECT_TRUE(backups().isEmpty());
    }
    // An env that is not an object, a top-level array and cut-off JSON are all refused as invalid,
    // and the file keeps its exact bytes.
    for (const char *text : {"{\"env\": []}", "{\"env\": \"x\"}", "[]", "{"}) {
        write(settingsPath(), text);
        EXPECT_EQ(install(home(), 47318), QStringLiteral("Claude 设置格式无效，未修改配置。")) << text;
        EXPECT_EQ(read(settingsPath()), text);
    }

    // Every value already as wanted: the settings stay, the record owns nothing,
    // and a removal leaves the user's values.
    QJsonObject userEnv = wanted(47318);
    userEnv.insert("OTHER", "kept");
    writeSettings({{"env", userEnv}});
    const auto before = identity(settingsPath());
    ASSERT_EQ(install(home(), 47318), std::nullopt);
    EXPECT_EQ(identity(settingsPath()), before);
    // An empty env in the record means the installer claims none of the values, so uninstall
    // removes nothing; a backup is still taken.
    EXPECT_EQ(record(recordName).value("env"), QJsonObject());
    EXPECT_EQ(backups().size(), 1);
    ASSERT_EQ(uninstall(home()), std::nullopt);
    EXPECT_EQ(settings().value("env"), userEnv);
}

TEST_F(ClaudeTelemetryInstallerTest, RemovalTakesOnlyUnchangedValuesAndCyclesKeepEveryBackup)
{
    // Removing with nothing installed succeeds without creating the install folder.
    EXPECT_EQ(uninstall(home()), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(ClaudeSettingsFile::installFolder(home())));

    writeSettings({{"theme", "dark"}});
    ASSERT_EQ(install(home(), 47318), std::nullopt);
    const QString first = record(recordName).value("backup").toString();
    const QByteArray firstBytes = read(installFile(first));
    ASSERT_EQ(uninstall(home()), std::nullopt);
    EXPECT_EQ(settings(), (QJsonObject {{"theme", "dark"}})); // "env" went with its last entry
    // After removal the record stays with an empty env, so a second uninstall finds nothing to
    // take and leaves the settings unwritten.
    EXPECT_EQ(record(recordName).value("env"), QJsonObject());
    const auto removed = identity(settingsPath());
    ASSERT_EQ(uninstall(home()), std::nullopt);
    EXPECT_EQ(identity(settingsPath()), removed);

    // A value the user changed stays, and "env" with it.
    ASSERT_EQ(install(home(), 47318), std::nullopt);
    QJsonObject settings = this->settings();
    QJsonObject env = settings.value("env").toObject();
    // Changing one value the installer wrote makes it the user's: uninstall keeps it and removes
    // only the values still as written.
    env.insert("OTEL_LOGS_EXPORT_INTERVAL", "5000");
    settings.insert("env", env);
    writeSettings(settings);
    ASSERT_EQ(uninstall(home()), std::nullopt);
    EXPECT_EQ(this->settings().value("env"), (QJsonObject {{"OTEL_LOGS_EXPORT_INTERVAL", "5000"}}));

    // Each install after a removal takes a backup of its own; the earlier ones stay as they were.
    const qsizetype taken = backups().size();
    for (int cycle = 0; cycle < 2; ++cycle) {
        writeSettings({{"cycle", cycle}});
        ASSERT_EQ(install(home(), 47318), std::nullopt);
        // Each cycle adds one backup, holding the settings as they were right before that install.
        EXPECT_EQ(backups().size(), taken + cycle + 1);
        const QString newest = record(recordName).value("backup").toString();
        EXPECT_EQ(QJsonDocument::fromJson(read(installFile(newest))).object(), (QJsonObject {{"cycle", cycle}}));
        // firstBytes was read right after the first install, so equal bytes show that backup was
        // never rewritten.
        EXPECT_EQ(read(installFile(first)), firstBytes);
        ASSERT_EQ(uninstall(home()), std::nullopt);
    }
}

TEST_F(ClaudeTelemetryInstallerTest, InvalidRecordOrSettingsFileIsRefused)
{
    // A well-formed backup name; the cases break the record in other ways, except the last, which
    // puts it in a folder.
    const QString backup = "telemetry-settings.backup-4D1F2C3A-0000-4000-8000-000000000000.json";
    QJsonObject seventeen;
    // Seventeen entries, one more than a record may hold.
    for (int i = 0; i < 17; ++i)
        seventeen.insert(QStringLiteral("K%1").arg(i), "v");
    const struct
    {
        const char *name;
        QJsonObject record;
    } cases[] = {
        {"another schema", {{"schemaVersion", 2}, {"env", QJsonObject()}, {"backup", backup}}},
        {"seventeen values", {{"schemaVersion", 1}, {"env", seventeen}, {"backup", backup}}},
        {"a value not text", {{"schemaVersion", 1}, {"env", QJsonObject {{"K", 1}}}, {"backup", backup}}},
        {"backup in a folder", {{"schemaVersion", 1}, {"env", QJsonObject()}, {"backup", "a/" + backup}}},
    };
    writeSettings({{"env", QJsonObject {{"OTEL_LOGS_EXPORTER", "otlp"}}}});
    const auto before = identity(settingsPath());
    for (const auto &[name, record] : cases) {
        SCOPED_TRACE(name);
        write(installFile(recordName), QJsonDocument(record).toJson());
        // A broken record blocks both directions with the same message.
        EXPECT_EQ(install(home(), 47318), QStringLiteral("遥测安装记录无效，未修改 Claude 配置。"));
        EXPECT_EQ(uninstall(home()), QStringLiteral("遥测安装记录无效，未修改 Claude 配置。"));
        EXPECT_EQ(identity(settingsPath()), before);
    }

    QFile::remove(installFile(recordName));
    QFile::remove(settingsPath());
    write(home() + "/real.json", "{}");
    // The settings path becomes a symbolic link to a valid "{}" file.
    QFile::link(home() + "/real.json", settingsPath());
    // A linked settings file is refused as invalid: the link stays a link and its target keeps its
    // bytes.
    EXPECT_EQ(install(home(), 47318), QStringLiteral("Claude 设置格式无效，未修改配置。"));
    EXPECT_TRUE(QFileInfo(settingsPath()).isSymLink());
    EXPECT_EQ(read(home() + "/real.json"), "{}");
}
