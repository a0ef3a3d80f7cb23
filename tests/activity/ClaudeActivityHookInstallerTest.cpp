/*
 * Tests the installer that adds activity hook entries to a settings JSON in a temporary home,
 * keeps a backup and an install record beside it, and takes those entries out again on uninstall.
 * The fixture writes a small shell script to act as the executable and caches its path. It derives
 * the expected hook command from that path, so every test installs with the same executable unless
 * it passes another. Checks cover the settings, record and backup contents, and use file identity
 * to prove that a run with nothing to change writes nothing. A nullopt result means success;
 * failures are compared with the exact texts below.
 */
#include "activity/ClaudeActivityHookInstaller.h"
#include "ClaudeSettingsTestHome.h"

#include <QProcess>
#include <functional>
#include <unistd.h>

namespace {

using namespace ClaudeActivityHookInstaller;

// Each error text is compared by exact string equality with the installer's result, so any change
// to the installer's wording must be copied here.
const QString invalidSettings = QStringLiteral("Claude 设置格式无效，未修改配置。");
const QString invalidState = QStringLiteral("活动采集安装记录无效，未修改 Claude 配置。");
const QString unavailableApp = QStringLiteral("请从完整的 Kavelin 应用安装活动采集。");
// The name of the install record inside the install folder; tests read it through record() and
// installFile().
const QString recordName = QStringLiteral("activity-hooks-install.json");

class ClaudeActivityHookInstallerTest : public ::testing::Test, protected ClaudeSettingsTestHome
{
protected:
    // An executable of our own in the temporary home; the script notes its arguments when run.
    QString makeExecutable(const QString &relative)
    {
        // The script lives under home(), so it goes away with the temporary home after each test.
        const QString path = home() + u'/' + relative;
        // Each run appends its arguments as one line to "$HOME/ran", which lets the quoting test
        // see what the shell actually passed.
        write(path, QByteArrayLiteral("#!/bin/sh\necho \"$@\" >> \"$HOME/ran\"\n"));
        // The permissions are owner read, write and execute; the installer refuses a file it
        // cannot run, so the execute bit is required.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }

    QString executable()
    {
        // The script is created on first use and cached, so command() stays the same across
        // several installs in one test.
        return m_executable.isEmpty() ? m_executable = makeExecutable("bin/kavelin") : m_executable;
    }
    QString command() { return hookCommand(executable()); }
    // Installs into home() with the cached executable, returning nullopt on success or the error
    // text.
    std::optional<QString> install() { return installIfNeeded(executable(), home()); }

    // Every group of an event whose one handler runs `command`.
    static int groupsWith(const QJsonObject &settings, const QString &event, const QString &command)
    {
        int count = 0;
        // A missing "hooks" key or event gives empty Qt containers, so the count is 0 rather than
        // a failure. Handlers are counted, not groups, so one group holding the command twice
        // counts 2.
        for (const QJsonValue &group : settings.value("hooks").toObject().value(event).toArray()) {
            for (const QJsonValue &handler : group.toObject().value("hooks").toArray())
                count += handler.toObject().value("command") == command ? 1 : 0;
        }
        return count;
    }

    // Builds a group shaped like the installer's entries but without a timeout, standing in for
    // entries that belong to someone else.
    static QJsonObject foreignGroup(const QString &command)
    {
        return {{"hooks", QJsonArray {QJsonObject {{"type", "command"}, {"command", command}}}}};
    }

    // Stays empty until executable() first runs.
    QString m_executable;
};

} // namespace

TEST_F(ClaudeActivityHookInstallerTest, FirstInstallCreatesSettingsBackupAndRecord)
{
    // With no settings file the install starts from an empty object, so the backup holds "{}" and
    // "hooks" is the only key.
    ASSERT_EQ(install(), std::nullopt);

    const QJsonObject settings = this->settings();
    EXPECT_EQ(settings.keys(), QStringList {"hooks"});
    const QJsonObject hooks = settings.value("hooks").toObject();
    // The size of 11 and the loop over eventNames() together require that hooks holds only the
    // installer's events, each with exactly one group.
    ASSERT_EQ(hooks.size(), 11);
    for (const QString &event : eventNames()) {
        const QJsonArray groups = hooks.value(event).toArray();
        ASSERT_EQ(groups.size(), 1) << event.toStdString();
        const QJsonObject group = groups.at(0).toObject();
        const QJsonObject expectedHandler {{"type", "command"}, {"command", command()}, {"timeout", 2}};
        EXPECT_EQ(group.value("hooks").toArray(), QJsonArray {expectedHandler});
        // Only the Notification group carries a matcher; every other event's group must have none.
        EXPECT_EQ(group.contains("matcher"), event == "Notification") << event.toStdString();
    }
    EXPECT_EQ(hooks.value("Notification").toArray().at(0).toObject().value("matcher"), "permission_prompt|idle_prompt");
    EXPECT_EQ(permissions(settingsPath()), 0600u);
    EXPECT_EQ(permissions(ClaudeSettingsFile::installFolder(home())), 0700u);

    const QJsonObject record = this->record(recordName);
    EXPECT_EQ(record.value("schemaVersion"), 1);
    EXPECT_EQ(record.value("commands").toArray(), QJsonArray {command()});
    const QString backup = record.value("backup").toString();
    // The backup name is the prefix, 36 characters of upper-case hex digits and hyphens, then
    // ".json".
    EXPECT_TRUE(QRegularExpression("^activity-settings\\.backup-[0-9A-F-]{36}\\.json$").match(backup).hasMatch());
    EXPECT_EQ(read(installFile(backup)), "{}");
    EXPECT_EQ(permissions(installFile(backup)), 0600u);
    EXPECT_EQ(permissions(installFile(recordName)), 0600u);
}

TEST_F(ClaudeActivityHookInstallerTest, ForeignEntriesStayAndOursComeLast)
{
    const QJsonObject original {
        {"model", "opus"},
        {"permissions", QJsonObject {{"allow", QJsonArray {"Bash(ls:*)"}}}},
        {"hooks",
         QJsonObject {
             {"Stop", QJsonArray {foreignGroup("notify-send done")}},
             {"CustomEvent", QJsonArray {foreignGroup("echo custom")}},
             // The same command with an extra space is somebody else's.
             {"PreToolUse", QJsonArray {foreignGroup(command() + u' ')}},
         }},
    };
    writeSettings(original);
    // These bytes are compared with the backup below, which shows the backup is a byte copy and
    // not re-serialized JSON.
    const QByteArray before = read(settingsPath());
    ASSERT_EQ(install(), std::nullopt);

    QJsonObject settings = this->settings();
    EXPECT_EQ(settings.value("model"), "opus");
    EXPECT_EQ(settings.value("permissions"), original.value("permissions"));
    const QJsonObject hooks = settings.value("hooks").toObject();
    // An event the installer does not manage is left exactly as it was.
    EXPECT_EQ(hooks.value("CustomEvent").toArray(), QJsonArray {foreignGroup("echo custom")});
    for (const char *event : {"Stop", "PreToolUse"}) {
        const QJsonArray groups = hooks.value(event).toArray();
        ASSERT_EQ(groups.size(), 2) << event;
        // The foreign group keeps the first place, and exactly one group of ours follows it.
        EXPECT_EQ(groups.at(0), original.value("hooks").toObject().value(event).toArray().at(0)) << event;
        EXPECT_EQ(groupsWith(settings, event, command()), 1) << event;
    }
    const QString backup = record(recordName).value("backup").toString();
    EXPECT_EQ(read(installFile(backup)), before);

    // A second run finds everything in place and writes nothing.
    const auto settingsIdentity = identity(settingsPath());
    const auto recordIdentity = identity(installFile(recordName));
    ASSERT_EQ(install(), std::nullopt);
    EXPECT_EQ(identity(settingsPath()), settingsIdentity);
    EXPECT_EQ(identity(installFile(recordName)), recordIdentity);
    EXPECT_EQ(installFolderEntries("activity-settings.backup-").size(), 1);

    // A user hook added after ours: ours moves back to the end.
    QJsonObject hooksWithUser = hooks;
    // hooks is the snapshot after the first install, so Stop holds the foreign group and then
    // ours; appending a third group puts ours in the middle.
    QJsonArray stop = hooks.value("Stop").toArray();
    stop.append(foreignGroup("echo later"));
    hooksWithUser.insert("Stop", stop);
    settings.insert("hooks", hooksWithUser);
    writeSettings(settings);
    ASSERT_EQ(install(), std::nullopt);
    const QJsonArray moved = this->settings().value("hooks").toObject().value("Stop").toArray();
    ASSERT_EQ(moved.size(), 3);
    // After the reinstall the order is the foreign group, the later user group, then ours at index
    // 2.
    EXPECT_EQ(moved.at(1), foreignGroup("echo later"));
    EXPECT_EQ(moved.at(2).toObject().value("hooks").toArray().at(0).toObject().value("command"), command());
}

TEST_F(ClaudeActivityHookInstallerTest, UninstallRemovesOnlyOursAndAnOffOnCycleKeepsTheFirstBackup)
{
    // No record: nothing happens, nothing is created.
    EXPECT_EQ(uninstall(home()), std::nullopt);
    // Uninstall without a record must not even create the install folder.
    EXPECT_FALSE(QFileInfo::exists(ClaudeSettingsFile::installFolder(home())));

    writeSettings({{"hooks", QJsonObject {{"Stop", QJsonArray {foreignGroup("echo stop")}}}}, {"theme", "dark"}});
    ASSERT_EQ(install(), std::nullopt);
    // A group the user extended with a handler of their own keeps that handler.
    QJsonObject settings = this->settings();
    QJsonObject hooks = settings.value("hooks").toObject();
    QJsonArray prompt = hooks.value("UserPromptSubmit").toArray();
    QJsonObject shared = prompt.at(0).toObject();
    QJsonArray handlers = shared.value("hooks").toArray();
    handlers.append(QJsonObject {{"type", "command"}, {"command", "echo mine"}});
    shared.insert("hooks", handlers);
    // The matcher is also changed, so uninstall has to keep the group with the user's handler and
    // matcher and strip only our handler.
    shared.insert("matcher", "x");
    prompt.replace(0, shared);
    hooks.insert("UserPromptSubmit", prompt);
    settings.insert("hooks", hooks);
    writeSettings(settings);

    ASSERT_EQ(uninstall(home()), std::nullopt);
    settings = this->settings();
    EXPECT_EQ(settings.value("theme"), "dark");
    hooks = settings.value("hooks").toObject();
    EXPECT_EQ(hooks.value("Stop").toArray(), QJsonArray {foreignGroup("echo stop")});
    // Event lists that removal leaves empty stay in the file as empty arrays and are not deleted.
    EXPECT_EQ(hooks.value("SessionEnd"), QJsonArray()); // emptied lists stay
    const QJsonObject kept {{"hooks", QJsonArray {QJsonObject {{"type", "command"}, {"command", "echo mine"}}}},
                            {"matcher", "x"}};
    EXPECT_EQ(hooks.value("UserPromptSubmit").toArray(), QJsonArray {kept});
    const QJsonObject record = this->record(recordName);
    // The record survives with an empty command list and still points to a backup that exists.
    EXPECT_EQ(record.value("commands"), QJsonArray());
    EXPECT_TRUE(QFileInfo::exists(installFile(record.value("backup").toString())));

    // Nothing left to remove: no write.
    const auto settingsIdentity = identity(settingsPath());
    ASSERT_EQ(uninstall(home()), std::nullopt);
    EXPECT_EQ(identity(settingsPath()), settingsIdentity);

    // On again, off again, on again: each install after a removal takes a
    // backup of its own, and the first stays as it was.
    const QString first = record.value("backup").toString();
    const QByteArray firstBytes = read(installFile(first));
    // Two cycles plus the final install make three installs after a removal, each adding a backup:
    // 1 + 3 = 4.
    for (int cycle = 0; cycle < 2; ++cycle) {
        ASSERT_EQ(install(), std::nullopt);
        ASSERT_EQ(uninstall(home()), std::nullopt);
    }
    ASSERT_EQ(install(), std::nullopt);
    EXPECT_EQ(installFolderEntries("activity-settings.backup-").size(), 4);
    EXPECT_EQ(read(installFile(first)), firstBytes);
    // Repeated cycles must not stack entries: the final install leaves exactly one handler of ours
    // in Stop.
    EXPECT_EQ(groupsWith(this->settings(), "Stop", command()), 1);
}

TEST_F(ClaudeActivityHookInstallerTest, SettingsThatCannotBeRewrittenSafelyAreLeftAlone)
{
    struct Case
    {
        const char *name;
        std::function<void(const QString &path)> prepare;
    } cases[] = {
        {"link",
         [this](const QString &path) {
             write(home() + "/elsewhere.json", "{}");
             // The settings path becomes a symbolic link to a valid JSON file; even so, the
             // installer must leave it alone.
             QFile::link(home() + "/elsewhere.json", path);
         }},
        {"fifo", [](const QString &path) { ::mkfifo(QFile::encodeName(path).constData(), 0600); }},
        {"larger than 4 MiB",
         [](const QString &path) { write(path, "{\"a\":\"" + QByteArray(4 * 1024 * 1024, 'x') + "\"}"); }},
        {"not JSON", [](const QString &path) { write(path, "{\"hooks\": "); }},
        {"JSON list", [](const QString &path) { write(path, "[]"); }},
        {"integer beyond 64 bits", [](const QString &path) { write(path, "{\"id\": 18446744073709551616}"); }},
        {"number out of range", [](const QString &path) { write(path, "{\"x\": 1e400}"); }},
        {"hooks not an object", [](const QString &path) { write(path, "{\"hooks\": []}"); }},
        {"event not a list", [](const QString &path) { write(path, "{\"hooks\": {\"Stop\": {}}}"); }},
        {"event list of texts", [](const QString &path) { write(path, "{\"hooks\": {\"Stop\": [\"x\"]}}"); }},
        {"empty group", [](const QString &path) { write(path, "{\"hooks\": {\"Stop\": [{}]}}"); }},
        {"group without hooks",
         [](const QString &path) { write(path, "{\"hooks\": {\"Stop\": [{\"matcher\": \"\"}]}}"); }},
    };
    // Each case starts clean, with the settings and install folder removed and the parent folder
    // recreated, so nothing left by one case can affect the next.
    for (const Case &c : cases) {
        QFile::remove(settingsPath());
        QDir(ClaudeSettingsFile::installFolder(home())).removeRecursively();
        QDir().mkpath(QFileInfo(settingsPath()).path());
        c.prepare(settingsPath());
        // The identity is taken after prepare and compared after install, showing the path was
        // neither rewritten nor replaced.
        const auto before = identity(settingsPath());
        EXPECT_EQ(install(), invalidSettings) << c.name;
        EXPECT_EQ(identity(settingsPath()), before) << c.name;
        EXPECT_FALSE(QFileInfo::exists(installFile(recordName))) << c.name;
        EXPECT_TRUE(installFolderEntries("activity-settings.backup-").isEmpty()) << c.name;
    }
    // Exactly 4 MiB is still read.
    QFile::remove(settingsPath());
    const QByteArray head = "{\"a\":\"";
    // The sizes add up to 6 + (4194304 − 8) + 2 = 4194304 bytes exactly, which is accepted, while
    // the case above reaches 4194304 + 8 bytes and is refused.
    write(settingsPath(), head + QByteArray(4 * 1024 * 1024 - head.size() - 2, 'x') + "\"}");
    EXPECT_EQ(install(), std::nullopt);
}

TEST_F(ClaudeActivityHookInstallerTest, InvalidRecordStopsBeforeAnyWrite)
{
    // This name matches the backup pattern, so in each case below only the field under test makes
    // the record invalid.
    const QString backup = "activity-settings.backup-4D1F2C3A-0000-4000-8000-000000000000.json";
    // Nine distinct command texts for the "nine commands" case.
    const QJsonArray nine = [] {
        QJsonArray list;
        for (int i = 0; i < 9; ++i)
            list.append(QStringLiteral("c%1").arg(i));
        return list;
    }();
    const struct
    {
        const char *name;
        QJsonObject record;
    } cases[] = {
        {"another schema", {{"schemaVersion", 2}, {"commands", QJsonArray()}, {"backup", backup}}},
        {"nine commands", {{"schemaVersion", 1}, {"commands", nine}, {"backup", backup}}},
        {"command too long",
         {{"schemaVersion", 1}, {"commands", QJsonArray {QString(16385, u'x')}}, {"backup", backup}}},
        {"backup in a folder", {{"schemaVersion", 1}, {"commands", QJsonArray()}, {"backup", "sub/" + backup}}},
        {"backup misnamed",
         {{"schemaVersion", 1}, {"commands", QJsonArray()}, {"backup", "activity-settings.backup-x.txt"}}},
        {"no backup", {{"schemaVersion", 1}, {"commands", QJsonArray()}}},
    };
    writeSettings({{"theme", "dark"}});
    const auto before = identity(settingsPath());
    // Each case overwrites the record. Both install and uninstall must refuse it, and the settings
    // file must keep its identity.
    for (const auto &[name, record] : cases) {
        SCOPED_TRACE(name);
        write(installFile(recordName), QJsonDocument(record).toJson());
        EXPECT_EQ(install(), invalidState) << QJsonDocument(record).toJson().toStdString();
        EXPECT_EQ(uninstall(home()), invalidState);
        EXPECT_EQ(identity(settingsPath()), before);
    }
    // A link in the record's place is no record of ours.
    QFile::remove(installFile(recordName));
    // The record's contents are valid, but because they sit behind a symbolic link the installer
    // must still reject them.
    write(home() + "/record.json",
          QJsonDocument(QJsonObject {{"schemaVersion", 1}, {"commands", QJsonArray()}, {"backup", backup}}).toJson());
    QFile::link(home() + "/record.json", installFile(recordName));
    EXPECT_EQ(install(), invalidState);
}

TEST_F(ClaudeActivityHookInstallerTest, ExecutableMustBeARegularFileWeCanRun)
{
    const QString plain = home() + "/bin/plain";
    write(plain, "data");
    const QString linked = home() + "/bin/linked";
    QFile::link(executable(), linked);
    // The inputs are a missing file, a file without execute permission, a link to a good
    // executable, a relative path and an empty string. Each must be refused before the install
    // folder exists.
    for (const QString &path : {home() + "/bin/missing", plain, linked, QStringLiteral("bin/kavelin"), QString()}) {
        EXPECT_EQ(installIfNeeded(path, home()), unavailableApp) << path.toStdString();
        EXPECT_FALSE(QFileInfo::exists(ClaudeSettingsFile::installFolder(home())));
    }
}

TEST_F(ClaudeActivityHookInstallerTest, CommandKeepsAnAwkwardPathOneShellWord)
{
    // The directory name holds a single quote, double quotes, spaces and $( ), so the command must
    // keep the path as one literal shell word.
    const QString path = makeExecutable("it's a \"dir\" $(x)/kavelin");
    // Each embedded single quote closes the quoting, adds an escaped quote and reopens it. Output
    // is discarded and "|| true" makes the command exit 0 even if the hook fails.
    EXPECT_EQ(hookCommand("/a/it's/k"), "'/a/it'\\''s/k' --claude-activity-hook >/dev/null 2>&1 || true");
    const QString command = hookCommand(path);
    QProcess shell;
    // Running the command through /bin/sh -c checks that the awkward path reaches the script,
    // which records only the flag as its arguments.
    shell.start("/bin/sh", {"-c", command});
    ASSERT_TRUE(shell.waitForFinished(20000));
    EXPECT_EQ(shell.exitCode(), 0);
    EXPECT_EQ(read(home() + "/ran"), "--claude-activity-hook\n");
}

TEST_F(ClaudeActivityHookInstallerTest, MovedExecutableReplacesTheOldEntries)
{
    ASSERT_EQ(install(), std::nullopt);
    const QString oldCommand = command();
    const QString moved = makeExecutable("moved/kavelin");
    // Installing with a different executable removes every entry of the old command, adds the new
    // one once per event, and leaves the record listing only the new command.
    ASSERT_EQ(installIfNeeded(moved, home()), std::nullopt);
    const QJsonObject settings = this->settings();
    for (const QString &event : eventNames()) {
        EXPECT_EQ(groupsWith(settings, event, oldCommand), 0) << event.toStdString();
        EXPECT_EQ(groupsWith(settings, event, hookCommand(moved)), 1) << event.toStdString();
    }
    EXPECT_EQ(record(recordName).value("commands").toArray(), QJsonArray {hookCommand(moved)});

    // An install cut short between the record and the settings leaves both
    // commands on record; the next run cleans up after either.
    QJsonObject interrupted = record(recordName);
    interrupted.insert("commands", QJsonArray {hookCommand(moved), oldCommand});
    write(installFile(recordName), QJsonDocument(interrupted).toJson());
    ASSERT_EQ(install(), std::nullopt);
    for (const QString &event : eventNames()) {
        EXPECT_EQ(groupsWith(this->settings(), event, hookCommand(moved)), 0);
        EXPECT_EQ(groupsWith(this->settings(), event, oldCommand), 1);
    }
    // After the run the record lists only the command that was just installed.
    EXPECT_EQ(record(recordName).value("commands").toArray(), QJsonArray {oldCommand});
}
