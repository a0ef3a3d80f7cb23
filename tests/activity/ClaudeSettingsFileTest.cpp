// The settings file's reading rules, the one lock that the two activity
// installers and the status-line installer share, and what the installers
// do about other writers of the file and about their own interrupted runs.
#include "ClaudeSettingsTestHome.h"
#include "activity/ClaudeActivityHookInstaller.h"
#include "activity/ClaudeTelemetryInstaller.h"
#include "platform/Paths.h"
#include "platform/hook/EditedFile.h"
#include "platform/hook/PrivateFile.h"
#include "support/FailingRenames.h"
#include "support/FailingWrites.h"

#include <QStandardPaths>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

TEST(ClaudeSettingsFileTest, NumbersThatWouldChangeOnRewriteAreFound)
{
    struct Case
    {
        const char *name;
        const char *json;
        bool survives;
    } cases[] = {
        {"64-bit limits", R"({"a": 9223372036854775807, "b": -9223372036854775808})", true},
        {"past the signed limit", R"({"a": 9223372036854775808})", false},
        {"far past in an array", R"({"a": [1, -18446744073709551616]})", false},
        {"fractions and exponents", R"({"a": 1.5e300, "b": 0.1, "c": -2E-5})", true},
        // Digits inside texts are text.
        {"digits in texts", R"({"id": "18446744073709551616", "q": "\"99999999999999999999"})", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClaudeSettingsFile::numbersSurviveRewrite(c.json), c.survives) << c.json;
    }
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

namespace {

// The installers' runs as the tests drive them, each in its own home.
struct Installer
{
    const char *name;
    std::function<std::optional<QString>(const QString &home)> run;
    // Run first, so that the run under test has something to do.
    std::function<std::optional<QString>(const QString &home)> prepare;
    // The settings show the run's change.
    std::function<bool(const QJsonObject &settings)> done;
};

QString executableIn(const ClaudeSettingsTestHome &home)
{
    const QString executable = home.home() + "/bin/kavelin";
    ClaudeSettingsTestHome::write(executable, "#!/bin/sh\n");
    QFile::setPermissions(executable, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    return executable;
}

bool hasOurHooks(const QJsonObject &settings)
{
    return settings.value("hooks").toObject().value("Stop").toArray().size() == 1;
}

bool hasOurEnv(const QJsonObject &settings)
{
    return settings.value("env").toObject().size() == 6;
}

std::vector<Installer> installers(const ClaudeSettingsTestHome &home)
{
    const QString executable = executableIn(home);
    const auto installHooks
        = [executable](const QString &h) { return ClaudeActivityHookInstaller::installIfNeeded(executable, h); };
    const auto installTelemetry = [](const QString &h) { return ClaudeTelemetryInstaller::install(h, 47318); };
    const auto nothing = [](const QString &) { return std::optional<QString>(); };
    return {
        {"hook install", installHooks, nothing, hasOurHooks},
        {"hook removal", &ClaudeActivityHookInstaller::uninstall, installHooks,
         [](const QJsonObject &s) { return !hasOurHooks(s); }},
        {"telemetry install", installTelemetry, nothing, hasOurEnv},
        {"telemetry removal", &ClaudeTelemetryInstaller::uninstall, installTelemetry,
         [](const QJsonObject &s) { return !s.contains("env"); }},
    };
}

// Runs `check` once for each installer, each in a home of its own whose
// settings hold the user's model and in which the installer is readied.
void forEachInstaller(const std::string &what,
                      const std::function<void(const ClaudeSettingsTestHome &, const Installer &)> &check)
{
    for (size_t which = 0; which < 4; ++which) {
        ClaudeSettingsTestHome home;
        const Installer installer = installers(home)[which];
        SCOPED_TRACE(what.empty() ? installer.name : installer.name + std::string(", ") + what);
        home.writeSettings({{"model", "opus"}});
        ASSERT_EQ(installer.prepare(home.home()), std::nullopt);
        check(home, installer);
    }
}

// An editor's save through a file renamed over the settings.
void renamedSave(const ClaudeSettingsTestHome &home, const QByteArray &bytes)
{
    ClaudeSettingsTestHome::write(home.settingsPath() + ".swp", bytes);
    ASSERT_EQ(::rename(QFile::encodeName(home.settingsPath() + ".swp"), QFile::encodeName(home.settingsPath())), 0);
}

// An editor saving the settings with one more change of the user's: in place,
// or (every other time) through a file renamed over them.
void editorSave(const ClaudeSettingsTestHome &home, int save)
{
    QJsonObject settings = home.settings();
    settings.insert("theme", "dark-" + QString::number(save));
    const QByteArray bytes = QJsonDocument(settings).toJson();
    if (save % 2)
        ClaudeSettingsTestHome::write(home.settingsPath(), bytes);
    else
        renamedSave(home, bytes);
}

// Plays the editor at the moments that the settings' edit gives, such as
// when our file takes the settings' name, the last moment at which a save
// of theirs could still be reverted.
class Editor final
{
public:
    explicit Editor(std::function<void(EditedFile::Moment)> play) { EditedFile::setTestHook(std::move(play)); }
    ~Editor() { EditedFile::setTestHook({}); }
};

} // namespace

// An installer reads the settings, then replaces them: a save in between,
// which any editor of the file may make, must not be reverted, even one that
// lands as ours takes the name.
TEST(ClaudeSettingsFileTest, AnEditorsSaveBetweenReadAndReplaceIsKept)
{
    constexpr int restarts = ClaudeSettingsFile::maximumRestarts;
    for (const int editorSaves : {1, restarts, restarts + 1}) {
        for (size_t which = 0; which < 4; ++which) {
            ClaudeSettingsTestHome home;
            const Installer installer = installers(home)[which];
            const std::string name = installer.name + std::string(", saves: ") + std::to_string(editorSaves);
            home.writeSettings({{"model", "opus"}});
            ASSERT_EQ(installer.prepare(home.home()), std::nullopt) << name;
            int saves = 0;
            const Editor editor([&](EditedFile::Moment moment) {
                if (moment == EditedFile::Moment::beforePlacing && saves < editorSaves)
                    editorSave(home, ++saves);
            });
            const std::optional<QString> result = installer.run(home.home());

            const QJsonObject settings = home.settings();
            EXPECT_EQ(settings.value("model"), "opus") << name;
            EXPECT_EQ(settings.value("theme"), "dark-" + QString::number(editorSaves)) << name;
            if (editorSaves <= restarts) {
                // Started over from the saved file each time.
                EXPECT_EQ(result, std::nullopt) << name;
                EXPECT_TRUE(installer.done(settings)) << name;
            } else {
                // Given up, saying why: the editor's last save stands as it was written.
                EXPECT_EQ(result, ClaudeSettingsFile::busyMessage()) << name;
                EXPECT_FALSE(installer.done(settings)) << name;
                EXPECT_EQ(home.read(home.settingsPath()), QJsonDocument(settings).toJson()) << name;
            }
            EXPECT_EQ(QDir(home.home() + "/.claude").entryList({".settings.json*"}, QDir::Files | QDir::Hidden),
                      QStringList())
                << name;
            // Once the editor is done the same run goes through.
            ASSERT_EQ(installer.run(home.home()), std::nullopt) << name;
            EXPECT_TRUE(installer.done(home.settings())) << name;
        }
    }
}

// An editor that saves in place writes into whatever file has the name,
// ours too once it took it, and one whose buffer is older than our write may
// save by rename over ours: that save is the user's newest, kept over the one
// we put back, and the edit starts over from it.
TEST(ClaudeSettingsFileTest, AnEditorsSaveIntoOurFileIsKept)
{
    struct Case
    {
        const char *name;
        // The editor saves by rename before ours takes the name, too.
        bool savesBefore;
        // How it saves once ours has the name.
        bool inPlace;
    } cases[] = {
        {"a save in place into ours after a save by rename", true, true},
        {"a save by rename over ours", false, false},
    };
    for (const Case &c : cases) {
        forEachInstaller(c.name, [&](const ClaudeSettingsTestHome &home, const Installer &installer) {
            // The editor's buffer, loaded before the run and saved during it.
            QJsonObject buffer = home.settings();
            bool saved = false;
            const Editor editor([&](EditedFile::Moment moment) {
                if (saved)
                    return;
                if (moment == EditedFile::Moment::beforePlacing && c.savesBefore) {
                    buffer.insert("theme", "dark");
                    renamedSave(home, QJsonDocument(buffer).toJson());
                } else if (moment == EditedFile::Moment::afterPlacing) {
                    buffer.insert("theme", "light");
                    buffer.insert("font", "mono");
                    if (c.inPlace)
                        ClaudeSettingsTestHome::write(home.settingsPath(), QJsonDocument(buffer).toJson());
                    else
                        renamedSave(home, QJsonDocument(buffer).toJson());
                    saved = true;
                }
            });
            EXPECT_EQ(installer.run(home.home()), std::nullopt);

            const QJsonObject settings = home.settings();
            EXPECT_EQ(settings.value("theme"), "light");
            EXPECT_EQ(settings.value("font"), "mono");
            EXPECT_EQ(settings.value("model"), "opus");
            EXPECT_TRUE(installer.done(settings));
            EXPECT_EQ(QDir(home.home() + "/.claude").entryList({".settings.json*"}, QDir::Files | QDir::Hidden),
                      QStringList());
        });
    }
}

// A program that saves the settings again each time one of its saves is put
// back, until the put backs run out and then no more: its newest save is the
// one left at the name, and the run ends at once with the busy text.
TEST(ClaudeSettingsFileTest, AProgramSavingThroughEveryPutBackKeepsItsNewestSave)
{
    forEachInstaller({}, [&](const ClaudeSettingsTestHome &home, const Installer &installer) {
        int tries = 0;
        int saves = 0;
        QByteArray newest;
        const Editor editor([&](EditedFile::Moment moment) {
            tries += moment == EditedFile::Moment::beforePlacing;
            const bool saving = (moment == EditedFile::Moment::beforePlacing && tries == 1)
                || (moment == EditedFile::Moment::puttingBack && saves <= EditedFile::maximumPutBacks);
            if (!saving)
                return;
            newest = QJsonDocument(QJsonObject {{"model", "opus"}, {"theme", "dark-" + QString::number(++saves)}})
                         .toJson();
            renamedSave(home, newest);
        });
        EXPECT_EQ(installer.run(home.home()), ClaudeSettingsFile::busyMessage());
        EXPECT_EQ(tries, 1);
        EXPECT_EQ(saves, EditedFile::maximumPutBacks + 1);
        EXPECT_EQ(home.read(home.settingsPath()), newest);
        EXPECT_EQ(QDir(home.home() + "/.claude").entryList({".settings.json*"}, QDir::Files | QDir::Hidden),
                  QStringList());
    });
}

namespace {

// The settings' temporary files that are left in Claude Code's folder.
QStringList settingsTemporaries(const ClaudeSettingsTestHome &home)
{
    return QDir(home.home() + "/.claude").entryList({".settings.json*"}, QDir::Files | QDir::Hidden);
}

// What the backups of displaced saves hold.
QByteArrayList displacedBackups(const ClaudeSettingsTestHome &home)
{
    QByteArrayList contents;
    for (const QString &name : home.installFolderEntries(QLatin1String(ClaudeSettingsFile::displacedBackupPrefix))) {
        EXPECT_EQ(ClaudeSettingsTestHome::permissions(home.installFile(name)), 0600u) << qPrintable(name);
        contents.append(ClaudeSettingsTestHome::read(home.installFile(name)));
    }
    return contents;
}

} // namespace

// As above, with the rename that would move the newest save back failing:
// that save stays, as a backup, and the run says that it failed.
TEST(ClaudeSettingsFileTest, ANewestSaveThatCannotBeMovedBackIsKeptAsABackup)
{
    forEachInstaller({}, [&](const ClaudeSettingsTestHome &home, const Installer &installer) {
        int saves = 0;
        int putBacks = 0;
        QByteArray newest;
        std::optional<FailingRenames> failing;
        const Editor editor([&](EditedFile::Moment moment) {
            const bool firstTry = moment == EditedFile::Moment::beforePlacing && saves == 0;
            const bool puttingBack
                = moment == EditedFile::Moment::puttingBack && ++putBacks <= EditedFile::maximumPutBacks;
            if (moment == EditedFile::Moment::puttingBack && putBacks > EditedFile::maximumPutBacks)
                failing.emplace(home.settingsPath(), EIO);
            if (!firstTry && !puttingBack)
                return;
            newest = QJsonDocument(QJsonObject {{"model", "opus"}, {"theme", "dark-" + QString::number(++saves)}})
                         .toJson();
            renamedSave(home, newest);
        });
        const std::optional<QString> result = installer.run(home.home());
        failing.reset();
        ASSERT_TRUE(result.has_value());
        EXPECT_NE(result, ClaudeSettingsFile::busyMessage());
        EXPECT_NE(home.read(home.settingsPath()), newest);
        EXPECT_EQ(displacedBackups(home), QByteArrayList {newest});
        EXPECT_EQ(settingsTemporaries(home), QStringList());
    });
}

// A run killed right after ours took the settings' name leaves the file it
// displaced under the temporary name: another program's newest save, maybe.
// The next run of any installer keeps such a file as a backup; one that holds
// nothing, or what the settings hold, simply goes.
TEST(ClaudeSettingsFileTest, AnOrphanedTemporaryHoldingAnotherSaveIsKeptAsABackup)
{
    forEachInstaller({}, [&](const ClaudeSettingsTestHome &home, const Installer &installer) {
        const std::string settings = QFile::encodeName(home.settingsPath()).toStdString();
        const QByteArray theirs = R"({"model": "sonnet", "theme": "theirs"})";
        for (const QByteArray &bytes : {theirs, home.read(home.settingsPath()), QByteArray()})
            ClaudeSettingsTestHome::write(QFile::decodeName(PrivateFile::temporaryPathFor(settings).c_str()), bytes);

        EXPECT_EQ(installer.run(home.home()), std::nullopt);
        EXPECT_TRUE(installer.done(home.settings()));
        EXPECT_EQ(displacedBackups(home), QByteArrayList {theirs});
        EXPECT_EQ(settingsTemporaries(home), QStringList());
    });
}

// The status-line installer names its temporary files as these installers do:
// the ones a stopped run of it left go at the next run of any of these, as
// their own do. A file of another name stays.
TEST(ClaudeSettingsFileTest, AStoppedStatusLineInstallsTemporaryFilesGo)
{
    forEachInstaller({}, [&](const ClaudeSettingsTestHome &home, const Installer &installer) {
        const std::string folder = QFile::encodeName(ClaudeSettingsFile::installFolder(home.home())).toStdString();
        const std::string backup = PrivateFile::randomUuid() + ".json";
        for (const std::string &name : {std::string("install-state.json"), std::string("bridge.py"),
                                        "settings-backup-statusline-" + backup, "settings-backup-displaced-" + backup})
            ClaudeSettingsTestHome::write(QFile::decodeName(PrivateFile::temporaryPathFor(folder + '/' + name).c_str()),
                                          "{}");
        const QString other = QFile::decodeName(PrivateFile::temporaryPathFor(folder + "/notes.json").c_str());
        ClaudeSettingsTestHome::write(other, "mine");

        EXPECT_EQ(installer.run(home.home()), std::nullopt);
        EXPECT_EQ(home.installFolderEntries(QStringLiteral(".")), QStringList {QFileInfo(other).fileName()});
    });
}

// A settings temporary file holding another program's save whose backup
// cannot be written stays where it is, however the run ends.
TEST(ClaudeSettingsFileTest, AnOrphanedSaveWhoseBackupCannotBeWrittenStays)
{
    forEachInstaller({}, [&](const ClaudeSettingsTestHome &home, const Installer &installer) {
        const std::string settings = QFile::encodeName(home.settingsPath()).toStdString();
        const QString orphan = QFile::decodeName(PrivateFile::temporaryPathFor(settings).c_str());
        const QByteArray theirs = R"({"model": "sonnet", "theme": "theirs"})";
        ClaudeSettingsTestHome::write(orphan, theirs);
        {
            const FailingWrites failing(ClaudeSettingsFile::installFolder(home.home()), ENOSPC);
            installer.run(home.home());
        }
        EXPECT_EQ(ClaudeSettingsTestHome::read(orphan), theirs);
        EXPECT_EQ(displacedBackups(home), QByteArrayList());
    });
}

// An editor that saves in place empties the file before writing it: settings
// read in between are a save in progress, not invalid settings. Settings
// that stay broken are invalid, after a short wait.
TEST(ClaudeSettingsFileTest, ASaveInProgressIsNotTakenForInvalidSettings)
{
    const QString invalid = QStringLiteral("Claude 设置格式无效，未修改配置。");
    struct Case
    {
        const char *name;
        // What the editor writes at each look at the broken file: nothing when it leaves it.
        std::function<std::optional<QByteArray>(const QByteArray &saved, int look)> save;
        std::optional<QString> result;
    } cases[] = {
        {"emptied, then written",
         [](const QByteArray &saved, int look) { return look == 1 ? std::optional(saved) : std::nullopt; },
         std::nullopt},
        {"emptied and left so", [](const QByteArray &, int) { return std::nullopt; }, invalid},
        // A new save under way at every look, until the edit gives up.
        {"saving without pause",
         [](const QByteArray &saved, int look) { return look % 2 ? saved.left(look) : QByteArray(); },
         ClaudeSettingsFile::busyMessage()},
    };
    for (const Case &c : cases) {
        forEachInstaller(c.name, [&](const ClaudeSettingsTestHome &home, const Installer &installer) {
            const QByteArray saved = home.read(home.settingsPath());
            // The editor's save has emptied the file and not yet written it.
            ClaudeSettingsTestHome::write(home.settingsPath(), "");
            int looks = 0;
            QByteArray lastSave;
            const Editor editor([&](EditedFile::Moment moment) {
                if (moment != EditedFile::Moment::whileWaiting)
                    return;
                if (const std::optional<QByteArray> bytes = c.save(saved, ++looks)) {
                    ClaudeSettingsTestHome::write(home.settingsPath(), *bytes);
                    lastSave = *bytes;
                }
            });
            EXPECT_EQ(installer.run(home.home()), c.result);
            if (c.result) {
                // Left as the editor left it.
                EXPECT_EQ(home.read(home.settingsPath()), lastSave);
            } else {
                EXPECT_TRUE(installer.done(home.settings()));
                EXPECT_EQ(home.settings().value("model"), "opus");
            }
        });
    }
}

// A backup is the user's copy of their settings from before one of our
// installs: every install from owning nothing takes a new one, and no run
// overwrites or removes one, not even one that a kill left without a record
// naming it.
TEST(ClaudeSettingsFileTest, EveryBackupIsKeptAsItWasWritten)
{
    ClaudeSettingsTestHome home;
    const std::vector<Installer> all = installers(home);
    struct Case
    {
        const char *name;
        QString prefix;
        QString recordName;
        const Installer &installer;
        const Installer &removal;
    } cases[] = {
        {"hooks", "activity-settings.backup-", "activity-hooks-install.json", all[0], all[1]},
        {"telemetry", "telemetry-settings.backup-", "telemetry-install.json", all[2], all[3]},
    };
    const auto sorted = [](QStringList names) {
        names.sort();
        return names;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        home.writeSettings({{"model", "opus"}, {"case", c.name}});
        const QByteArray original = home.read(home.settingsPath());
        // Left by a kill before a record named it, and a file of the user's alike in name.
        const QString killed = ClaudeSettingsFile::newBackupName(c.prefix);
        home.write(home.installFile(killed), "{\"killed\": true}");
        const QString users = c.prefix + "mine.json";
        home.write(home.installFile(users), "{}");

        ASSERT_EQ(c.installer.run(home.home()), std::nullopt);
        const QString first = home.record(c.recordName).value("backup").toString();
        ASSERT_EQ(c.removal.run(home.home()), std::nullopt);
        QJsonObject edited = home.settings();
        edited.insert("theme", "dark");
        home.writeSettings(edited);
        const QByteArray beforeSecond = home.read(home.settingsPath());
        ASSERT_EQ(c.installer.run(home.home()), std::nullopt);
        const QString second = home.record(c.recordName).value("backup").toString();

        EXPECT_NE(first, second);
        EXPECT_EQ(sorted(home.installFolderEntries(c.prefix)), sorted({first, second, killed, users}));
        EXPECT_EQ(home.read(home.installFile(first)), original);
        EXPECT_EQ(home.read(home.installFile(second)), beforeSecond);
        EXPECT_EQ(home.read(home.installFile(killed)), "{\"killed\": true}");
        EXPECT_EQ(home.read(home.installFile(users)), "{}");
    }
}

// Without a home (HOME empty or unset) there are no settings to edit: each
// run says so, a removal does not claim success, and nothing is read or
// written below "/" instead. Run as an ordinary user, so that a mistake here
// could not write there.
TEST(ClaudeSettingsFileTest, WithoutAHomeEachRunSaysSo)
{
    const QString anyonesExecutable = QStringLiteral("/usr/bin/env");
    const int wrong = TestSupport::runUnprivileged([&] {
        const QString noHome = ClaudeSettingsFile::noHomeMessage();
        return int(ClaudeActivityHookInstaller::installIfNeeded(anyonesExecutable, "") != noHome)
            + int(ClaudeActivityHookInstaller::uninstall("") != noHome)
            + int(ClaudeTelemetryInstaller::install("", 47318) != noHome)
            + int(ClaudeTelemetryInstaller::uninstall("") != noHome);
    });
    EXPECT_EQ(wrong, 0);
}

// A removal that cannot look for its record does not report that nothing was installed.
TEST(ClaudeSettingsFileTest, ARemovalThatCannotLookDoesNotClaimSuccess)
{
    ClaudeSettingsTestHome home;
    // A link to itself: every path below ".claude" fails to resolve.
    ASSERT_TRUE(QFile::link(home.home() + "/.claude", home.home() + "/.claude"));
    EXPECT_EQ(ClaudeActivityHookInstaller::uninstall(home.home()), ClaudeActivityHookInstaller::genericMessage());
    EXPECT_EQ(ClaudeTelemetryInstaller::uninstall(home.home()), ClaudeTelemetryInstaller::genericMessage());
}
