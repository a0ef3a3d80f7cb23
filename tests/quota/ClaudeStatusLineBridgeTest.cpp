// The shipped installer and bridge, run with python3 in a temporary home the
// way the program and Claude Code run them, read back by the program's own code.
#include "platform/hook/PrivateFile.h"
#include "quota/ClaudeConnection.h"
#include "quota/ClaudeStatusLine.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <cmath>
#include <sys/stat.h>

namespace {

// The system interpreter when there is one: version-manager shims on PATH start slowly.
QString python3()
{
    if (ChildProcess::isExecutableFile(QStringLiteral("/usr/bin/python3")))
        return QStringLiteral("/usr/bin/python3");
    return QStandardPaths::findExecutable(QStringLiteral("python3"));
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QJsonObject readObject(const QString &path)
{
    return QJsonDocument::fromJson(readFile(path)).object();
}

QFile::Permissions permissions(const QString &path)
{
    return QFileInfo(path).permissions()
        & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::WriteGroup
           | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
}

// Reset times of the sample input, counted from now so that they never lie in the past.
const double fiveHourReset = std::floor(Date::now().secondsSince1970()) + 3 * 3600;
const double sevenDayReset = fiveHourReset + 400000.5;

// A status-line input shaped like the one Claude Code passes after a reply.
QByteArray statusLineInput(double fiveHour, double sevenDay)
{
    return QStringLiteral(R"({"session_id":"abc","transcript_path":"/tmp/t.jsonl","cwd":"/tmp",
        "model":{"id":"claude-opus-4","display_name":"Opus"},"workspace":{"current_dir":"/tmp","project_dir":"/tmp"},
        "version":"2.0.0","output_style":{"name":"default"},
        "cost":{"total_cost_usd":0.01,"total_duration_ms":1200,"total_api_duration_ms":900,
                "total_lines_added":0,"total_lines_removed":0},
        "exceeds_200k_tokens":false,
        "rate_limits":{"five_hour":{"used_percentage":%1,"resets_at":%3},
                       "seven_day":{"used_percentage":%2,"resets_at":%4}}})")
        .arg(fiveHour)
        .arg(sevenDay)
        .arg(fiveHourReset, 0, 'f', 0)
        .arg(sevenDayReset, 0, 'f', 1)
        .toUtf8();
}

// A home whose path holds a space and a quote, so the status-line command must quote it.
class BridgeHome
{
public:
    BridgeHome() : m_path(m_home.filePath(QStringLiteral("the user's home"))) { QDir().mkpath(m_path); }
    QString path() const { return m_path; }
    QString filePath(const QString &relative) const { return QDir(m_path).filePath(relative); }
    QString dataDirectory() const { return filePath(QStringLiteral(".local/share/Kavelin")); }

    TestSupport::RunResult install(const QStringList &extra = {}) const
    {
        return TestSupport::run(python3(), {ClaudeConnection::installerScriptPath(), "install"}, environment() + extra);
    }
    QString command() const
    {
        return readObject(filePath(".claude/settings.json")).value("statusLine").toObject().value("command").toString();
    }
    // Runs the status-line command through a shell, as Claude Code does.
    TestSupport::RunResult runStatusLine(const QByteArray &input, const QStringList &extra = {}) const
    {
        return TestSupport::run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command()}, environment() + extra,
                                input);
    }
    QStringList environment() const { return {QStringLiteral("HOME=") + m_path, QStringLiteral("-KAVELIN_DATA_DIR")}; }
    // The temporary files in Claude Code's folder and in Kavelin's within it.
    QStringList temporaries() const
    {
        QStringList found;
        for (const QString &folder : {QStringLiteral(".claude"), QStringLiteral(".claude/kavelin")}) {
            for (const QString &name :
                 QDir(filePath(folder)).entryList({QStringLiteral(".*.tmp")}, QDir::Files | QDir::Hidden))
                found.append(filePath(folder + u'/' + name));
        }
        return found;
    }

private:
    TestSupport::TemporaryHome m_home;
    QString m_path;
};

} // namespace

TEST(ClaudeStatusLineBridgeTest, InstallsAndRecordsTheQuota)
{
    const BridgeHome home;
    const TestSupport::RunResult installed = home.install();
    ASSERT_EQ(installed.exitCode, 0) << installed.standardError.constData();

    const QString command = home.command();
    EXPECT_TRUE(command.contains(QStringLiteral("'\"'\"'"))) << qPrintable(command); // the quote, quoted
    EXPECT_EQ(readObject(home.filePath(".claude/kavelin/install-state.json")).value("installedCommand").toString(),
              command);
    EXPECT_EQ(readFile(home.filePath(".claude/kavelin/bridge.py")), readFile(ClaudeConnection::installerScriptPath()));
    EXPECT_EQ(permissions(home.filePath(".claude/settings.json")), QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_TRUE(ClaudeConnection::isBridgeConnected(home.path()));

    const TestSupport::RunResult ran = home.runStatusLine(statusLineInput(42.5, 13));
    ASSERT_EQ(ran.exitCode, 0) << ran.standardError.constData();
    EXPECT_EQ(QString::fromUtf8(ran.standardOutput), QStringLiteral("Opus · 5小时 43% · 每周 13%\n"));
    EXPECT_EQ(permissions(home.dataDirectory()), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(permissions(ClaudeStatusLine::snapshotPath(home.dataDirectory())), QFile::ReadOwner | QFile::WriteOwner);

    ProviderState empty;
    const auto reading = ClaudeStatusLine::readSnapshot(home.dataDirectory(), empty, std::nullopt);
    ASSERT_EQ(reading.outcome, ClaudeStatusLine::SnapshotReading::Outcome::Applied);
    ASSERT_EQ(reading.claude.windows.size(), 2);
    EXPECT_EQ(reading.claude.windows[0].id, QStringLiteral("five_hour"));
    EXPECT_EQ(reading.claude.windows[0].usedPercent, 42.5);
    EXPECT_EQ(reading.claude.windows[0].resetsAt, Date(fiveHourReset));
    EXPECT_EQ(reading.claude.windows[1].usedPercent, 13.0);
    EXPECT_EQ(reading.claude.windows[1].resetsAt, Date(sevenDayReset));
    EXPECT_TRUE(reading.claude.updatedAt.has_value());
    EXPECT_FALSE(reading.claude.message.has_value());
    EXPECT_EQ(ClaudeStatusLine::readDiagnosticMessage(home.dataDirectory()),
              QStringLiteral("状态栏已收到响应 · 本次未提供订阅额度字段"));

    // The data directory may be moved; a PYTHONPATH that Claude Code runs with cannot shadow the bridge's modules.
    const QString moved = home.filePath(QStringLiteral("moved data"));
    writeFile(home.filePath(QStringLiteral("shadow/json.py")), "raise SystemExit(3)\n");
    ASSERT_EQ(home.runStatusLine(statusLineInput(1, 2),
                                 {QStringLiteral("KAVELIN_DATA_DIR=") + moved,
                                  QStringLiteral("PYTHONPATH=") + home.filePath("shadow")})
                  .exitCode,
              0);
    EXPECT_EQ(ClaudeStatusLine::readSnapshot(moved, empty, std::nullopt).outcome,
              ClaudeStatusLine::SnapshotReading::Outcome::Applied);

    // An empty variable counts as unset, not as the working directory.
    ASSERT_TRUE(QFile::remove(ClaudeStatusLine::snapshotPath(home.dataDirectory())));
    ASSERT_EQ(home.runStatusLine(statusLineInput(3, 4), {QStringLiteral("KAVELIN_DATA_DIR=")}).exitCode, 0);
    EXPECT_TRUE(QFile::exists(ClaudeStatusLine::snapshotPath(home.dataDirectory())));
}

TEST(ClaudeStatusLineBridgeTest, KeepsTheUsersSettingsAndStatusLine)
{
    const BridgeHome home;
    const QByteArray original = R"({"env": {"A": "1"}, "model": "opus", "statusLine": {"type": "command",
        "command": "printf 'mine:'; cat | head -c 12", "padding": 2}, "zeta": [1, 2, {"b": "ü/x"}]})";
    writeFile(home.filePath(".claude/settings.json"), original);
    ASSERT_EQ(home.install().exitCode, 0);

    const QJsonObject settings = readObject(home.filePath(".claude/settings.json"));
    const QJsonObject before = QJsonDocument::fromJson(original).object();
    for (const QString &key : {QStringLiteral("env"), QStringLiteral("model"), QStringLiteral("zeta")})
        EXPECT_EQ(settings.value(key), before.value(key)) << qPrintable(key);
    EXPECT_EQ(settings.value("statusLine").toObject().value("padding").toInt(), 2);
    EXPECT_EQ(settings.value("statusLine").toObject().value("type").toString(), QStringLiteral("command"));
    const QStringList backups
        = QDir(home.filePath(".claude/kavelin")).entryList({QStringLiteral("settings-backup-*")}, QDir::Files);
    ASSERT_EQ(backups.size(), 1);
    EXPECT_EQ(readFile(home.filePath(".claude/kavelin/" + backups[0])), original);

    // The user's own status line still shows; the quota is recorded all the same.
    const QByteArray input = statusLineInput(10, 20);
    const TestSupport::RunResult ran = home.runStatusLine(input);
    EXPECT_EQ(ran.exitCode, 0);
    EXPECT_EQ(ran.standardOutput, "mine:" + input.left(12));
    EXPECT_EQ(ClaudeStatusLine::readSnapshot(home.dataDirectory(), ProviderState(), std::nullopt).claude.windows.size(),
              2);

    // Installing again changes nothing and keeps the user's command.
    const QByteArray installedSettings = readFile(home.filePath(".claude/settings.json"));
    ASSERT_EQ(home.install().exitCode, 0);
    EXPECT_EQ(readFile(home.filePath(".claude/settings.json")), installedSettings);
    EXPECT_EQ(home.runStatusLine(input).standardOutput, "mine:" + input.left(12));
    EXPECT_TRUE(ClaudeConnection::isBridgeConnected(home.path()));
}

TEST(ClaudeStatusLineBridgeTest, BadInputNeverFailsClaudeCode)
{
    const BridgeHome home;
    ASSERT_EQ(home.install().exitCode, 0);
    EXPECT_EQ(ClaudeStatusLine::readDiagnosticMessage(home.dataDirectory()),
              QStringLiteral("状态栏采集已配置 · 尚未收到回调"));

    for (const QByteArray &input : {QByteArray("not json"), QByteArray("[1, 2]"), QByteArray()}) {
        const TestSupport::RunResult ran = home.runStatusLine(input);
        EXPECT_EQ(ran.exitCode, 0) << input.constData();
        EXPECT_EQ(ran.standardOutput, "Claude Code\n") << input.constData();
        EXPECT_TRUE(ran.standardError.isEmpty()) << ran.standardError.constData();
    }
    EXPECT_FALSE(QFile::exists(ClaudeStatusLine::snapshotPath(home.dataDirectory())));
    EXPECT_EQ(ClaudeStatusLine::readDiagnosticMessage(home.dataDirectory()),
              QStringLiteral("状态栏回调已连接 · 等待首个真实响应中的额度字段"));

    // A first reply without rate limits (an API-key user, say).
    const QByteArray noLimits = R"({"model":{"display_name":"Sonnet"},"cost":{"total_api_duration_ms":500}})";
    EXPECT_EQ(home.runStatusLine(noLimits).standardOutput, "Sonnet\n");
    EXPECT_FALSE(QFile::exists(ClaudeStatusLine::snapshotPath(home.dataDirectory())));
    EXPECT_EQ(ClaudeStatusLine::readDiagnosticMessage(home.dataDirectory()),
              QStringLiteral("状态栏已收到响应 · 本次未提供订阅额度字段"));

    // A data directory that cannot be made still gets a status line and status 0.
    writeFile(home.filePath("blocked"), "a file, not a folder");
    const TestSupport::RunResult blocked
        = home.runStatusLine(statusLineInput(1, 1), {QStringLiteral("KAVELIN_DATA_DIR=") + home.filePath("blocked/x")});
    EXPECT_EQ(blocked.exitCode, 0);
    EXPECT_EQ(blocked.standardOutput, "Opus · 5小时 1% · 每周 1%\n");
}

TEST(ClaudeStatusLineBridgeTest, HoldsBackALowerReadingOfTheSameWindowUntilConfirmed)
{
    const BridgeHome home;
    ASSERT_EQ(home.install().exitCode, 0);
    const auto fiveHour = [&home] {
        const auto reading = ClaudeStatusLine::readSnapshot(home.dataDirectory(), ProviderState(), std::nullopt);
        return std::make_pair(reading.claude.windows.value(0).usedPercent, reading.claude.message);
    };
    const std::optional<QString> held = QStringLiteral("已保留同一窗口较高使用量 · 等待后续回复确认");

    ASSERT_EQ(home.runStatusLine(statusLineInput(50, 20)).exitCode, 0);
    EXPECT_EQ(fiveHour(), std::make_pair(std::optional<double>(50.0), std::optional<QString>()));
    // An idle session reports its older, lower figure: kept back twice, believed the third time.
    home.runStatusLine(statusLineInput(40, 20));
    EXPECT_EQ(fiveHour(), std::make_pair(std::optional<double>(50.0), held));
    home.runStatusLine(statusLineInput(40, 20));
    EXPECT_EQ(fiveHour(), std::make_pair(std::optional<double>(50.0), held));
    home.runStatusLine(statusLineInput(40, 20));
    EXPECT_EQ(fiveHour(), std::make_pair(std::optional<double>(40.0), std::optional<QString>()));
    home.runStatusLine(statusLineInput(60, 20));
    EXPECT_EQ(fiveHour(), std::make_pair(std::optional<double>(60.0), std::optional<QString>()));
}

TEST(ClaudeStatusLineBridgeTest, InstallerFailuresNameTheirCause)
{
    const BridgeHome home;
    struct Case
    {
        const char *label;
        QByteArray settings;
        QString notice;
    } cases[] = {
        {"malformed", R"({"statusLine": )", QStringLiteral("Claude 设置格式有误 · 请修复 settings.json 后重试")},
        {"not an object", "[1]", QStringLiteral("Claude 设置格式有误 · 请修复 settings.json 后重试")},
        {"status line as text", R"({"statusLine": "echo hi"})", QStringLiteral("现有 Claude 状态栏格式不支持自动连接")},
        {"status line of another type", R"({"statusLine": {"type": "static", "text": "hi"}})",
         QStringLiteral("现有 Claude 状态栏格式不支持自动连接")},
        // Written back it would read Infinity, which Claude Code cannot read.
        {"a number no double holds", R"({"cleanupPeriodDays": 1e400})",
         QStringLiteral("Claude 设置格式有误 · 请修复 settings.json 后重试")},
        {"a constant JSON does not have", R"({"cleanupPeriodDays": NaN})",
         QStringLiteral("Claude 设置格式有误 · 请修复 settings.json 后重试")},
    };
    for (const Case &c : cases) {
        writeFile(home.filePath(".claude/settings.json"), c.settings);
        const TestSupport::RunResult ran = home.install();
        EXPECT_NE(ran.exitCode, 0) << c.label;
        EXPECT_EQ(ClaudeConnection::installerErrorText(ran.standardError), c.notice)
            << c.label << ": " << ran.standardError.constData();
        // The user's file is left as it was.
        EXPECT_EQ(readFile(home.filePath(".claude/settings.json")), c.settings) << c.label;
    }
    EXPECT_FALSE(ClaudeConnection::isBridgeConnected(home.path()));

    // A FIFO in place of the settings is refused at once, never waited on, and left in place.
    const QByteArray fifo = QFile::encodeName(home.filePath(".claude/settings.json"));
    ASSERT_TRUE(QFile::remove(home.filePath(".claude/settings.json")));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    const TestSupport::RunResult ran = home.install();
    EXPECT_FALSE(ran.crashed) << "the installer waited on the FIFO";
    EXPECT_EQ(ClaudeConnection::installerErrorText(ran.standardError),
              QStringLiteral("Claude 设置格式有误 · 请修复 settings.json 后重试"))
        << ran.standardError.constData();
    EXPECT_TRUE(QFileInfo(home.filePath(".claude/settings.json")).exists());
    EXPECT_FALSE(QFileInfo(home.filePath(".claude/settings.json")).isFile());
}

TEST(ClaudeStatusLineBridgeTest, ConnectRunsTheShippedInstaller)
{
    TestSupport::TemporaryHome home;
    EXPECT_EQ(ClaudeConnection::runInstaller(ClaudeConnection::installerScriptPath()), std::nullopt);
    EXPECT_TRUE(ClaudeConnection::isBridgeConnected(home.path()));

    writeFile(home.filePath(".claude/settings.json"), "{ broken");
    EXPECT_EQ(ClaudeConnection::runInstaller(ClaudeConnection::installerScriptPath()),
              QStringLiteral("Claude 设置格式有误 · 请修复 settings.json 后重试"));
    EXPECT_FALSE(ClaudeConnection::isBridgeConnected(home.path()));
}

namespace {

// Plays an editor that loaded the settings before the installer ran and saves
// them at the installer's steps: "placing" (its temporary file exists),
// "placed" (its file took the name), "putting-back" (it puts back a save that
// its file displaced) and "waiting" (it looks again at settings that may be
// half saved). Each save adds a key and changes a value, or saves
// EDITOR_TEXT where that is set; "rename" saves through a file of its own,
// "in-place" writes into whatever file has the name, and "fail" fails the
// step, as a failure of the installer's own would.
// Its last save is kept beside it for the test to compare.
const char editorScript[] = R"(#!/bin/sh
case "$1" in
placing) kind=$EDITOR_PLACING ;; placed) kind=$EDITOR_PLACED ;;
putting-back) kind=$EDITOR_PUTTING_BACK ;; waiting) kind=$EDITOR_WAITING ;;
*) exit 2 ;;
esac
[ -n "$kind" ] || exit 0
[ "$kind" = fail ] && exit 1
if [ "$EDITOR_SAVES" = once ]; then
    [ -e "$EDITOR_DIR/saved-$1" ] && exit 0
    : > "$EDITOR_DIR/saved-$1"
fi
n=$(( $(cat "$EDITOR_DIR/count" 2>/dev/null || echo 0) + 1 ))
[ -z "$EDITOR_MOST" ] || [ "$n" -le "$EDITOR_MOST" ] || exit 0
echo $n > "$EDITOR_DIR/count"
text="{\"editorSaves\": $n, \"keep\": true, \"model\": \"sonnet\"}"
[ -z "$EDITOR_TEXT" ] || text=$EDITOR_TEXT
printf '%s' "$text" > "$EDITOR_DIR/last-save"
case "$kind" in
rename) printf '%s' "$text" > "$EDITOR_SETTINGS.editor" && mv "$EDITOR_SETTINGS.editor" "$EDITOR_SETTINGS" ;;
in-place) printf '%s' "$text" > "$EDITOR_SETTINGS" ;;
esac
)";

// Puts the editor into `home`, playing with its settings: the environment
// that makes the installer run it, to which the test adds when it saves.
QStringList editorIn(const BridgeHome &home)
{
    const QString editor = home.filePath("editor");
    QDir().mkpath(editor);
    writeFile(editor + "/save", editorScript);
    QFile::setPermissions(editor + "/save", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return {"KAVELIN_TEST_SETTINGS_STEP=" + editor + "/save", "EDITOR_DIR=" + editor,
            "EDITOR_SETTINGS=" + home.filePath(".claude/settings.json")};
}

const char userSettings[] = R"({"keep": true, "model": "opus"})";
// How many saves the installer puts back in turn before it gives up.
constexpr int maximumPutBacks = 64;

} // namespace

TEST(ClaudeStatusLineBridgeTest, AnotherProgramsSaveIsNeverLost)
{
    struct Case
    {
        const char *name;
        const char *placing; // the save while the installer's temporary file exists ("" none)
        const char *placed; // the save once the installer's file took the name
        bool everyTime; // the editor saves at each try, not just once
        const char *settings = userSettings; // nullptr: no settings file
        const char *waiting = ""; // the save while the installer waits on settings that may be half saved
        const char *puttingBack = ""; // the save as the installer puts back a save it displaced
        int most = 0; // the editor saves this many times at most (0: no bound)
    };
    const Case cases[] = {
        {"a rename save before ours takes the name", "rename", "", false},
        {"a save in place before ours takes the name", "in-place", "", false},
        {"a rename save once ours took the name", "", "rename", false},
        {"a save in place into ours once it took the name", "", "in-place", false},
        {"a save in place into ours before the displaced save is put back", "rename", "in-place", false},
        {"a file made where there was none", "rename", "", false, nullptr},
        {"rename saves without pause", "rename", "", true},
        {"saves into ours without pause", "rename", "in-place", true},
        // An editor that saves in place has emptied the file and not yet written it.
        {"a save in progress into an emptied file", "", "", false, "", "in-place"},
        {"a save in progress, half written", "", "", false, R"({"keep": true, "mo)", "in-place"},
        // Its newest save is the one left at the name, whether or not it
        // saves again as the put backs run out.
        {"a rename save at every put back", "rename", "", true, userSettings, "", "rename", 1 + maximumPutBacks},
        {"a rename save at every put back and once more", "rename", "", true, userSettings, "", "rename",
         2 + maximumPutBacks},
        {"a failure while ours holds the name and theirs is displaced", "rename", "fail", false},
        {"a failure while a displaced save is put back", "rename", "rename", false, userSettings, "", "fail"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const BridgeHome home;
        const QString settingsPath = home.filePath(".claude/settings.json");
        const QString editor = home.filePath("editor");
        const QStringList playing = editorIn(home);
        if (c.settings)
            writeFile(settingsPath, c.settings);
        else
            QDir().mkpath(home.filePath(".claude"));

        const TestSupport::RunResult ran
            = home.install(playing
                           + QStringList {
                               QStringLiteral("EDITOR_PLACING=") + c.placing,
                               QStringLiteral("EDITOR_PLACED=") + c.placed,
                               QStringLiteral("EDITOR_WAITING=") + c.waiting,
                               QStringLiteral("EDITOR_PUTTING_BACK=") + c.puttingBack,
                               QStringLiteral("EDITOR_SAVES=") + (c.everyTime ? "always" : "once"),
                               QStringLiteral("EDITOR_MOST=") + (c.most ? QString::number(c.most) : QString()),
                           });
        const QByteArray lastSave = readFile(editor + "/last-save");
        ASSERT_FALSE(lastSave.isEmpty()) << "the editor never saved: " << ran.standardError.constData();

        if (c.everyTime || QByteArray(c.placed) == "fail" || QByteArray(c.puttingBack) == "fail") {
            // The installer gives up in its own words, and the editor's last save stays.
            EXPECT_NE(ran.exitCode, 0);
            EXPECT_EQ(ClaudeConnection::installerErrorText(ran.standardError),
                      QStringLiteral("连接未完成 · 请查看安装说明"))
                << ran.standardError.constData();
            EXPECT_EQ(readFile(settingsPath).toStdString(), lastSave.toStdString());
        } else {
            // The installer started over from the editor's save and built on it.
            ASSERT_EQ(ran.exitCode, 0) << ran.standardError.constData();
            const QJsonObject settings = readObject(settingsPath);
            const QJsonObject saved = QJsonDocument::fromJson(lastSave).object();
            for (auto it = saved.begin(); it != saved.end(); ++it)
                EXPECT_EQ(settings.value(it.key()), it.value())
                    << qPrintable(it.key()) << " in " << readFile(settingsPath).constData();
            EXPECT_TRUE(ClaudeConnection::isBridgeConnected(home.path()));
            EXPECT_EQ(permissions(settingsPath), QFile::ReadOwner | QFile::WriteOwner);
        }
        // No temporary file is left behind.
        EXPECT_EQ(QDir(home.filePath(".claude")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  (QStringList {"kavelin", "settings.json"}));
        // The settings as they were first read are kept, however many tries
        // backed up the settings each of them read, within the same second too.
        if (c.settings && qstrcmp(c.settings, userSettings) == 0) {
            QByteArrayList backups;
            const QDir folder(home.filePath(".claude/kavelin"));
            for (const QString &name : folder.entryList({QStringLiteral("settings-backup-statusline-*")}, QDir::Files))
                backups.append(readFile(folder.filePath(name)));
            EXPECT_TRUE(backups.contains(userSettings)) << backups.join("\n").constData();
        }
    }
}

namespace {

// Runs the installer with some of its steps cut short: the `number`th (0:
// every) open, read, rename, link, fsync or exchange whose target path ends
// with `onto` (for a read or fsync, the path of the descriptor) fails with
// the error `how` names ("ENOSPC", say), or, with a signal's name
// ("SIGKILL", say), is done and followed by that signal. Exits with 99 when
// the installer never came to that step.
const char cutShort[] = R"(
import errno, importlib.util, os, signal, sys
script, kind, number, how, onto = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
located = importlib.util.spec_from_file_location("claude_bridge", script)
bridge = importlib.util.module_from_spec(located)
located.loader.exec_module(bridge)
calls = 0
def target(name, arguments):
    if name in ("fsync", "read"):
        return os.readlink("/proc/self/fd/%d" % arguments[0])
    if name == "open":
        return os.fsdecode(arguments[0])
    return str(arguments[-1])
def cut(name, call):
    def step(*arguments):
        global calls
        if name != kind or not target(name, arguments).endswith(onto):
            return call(*arguments)
        calls += 1
        if number and calls != number:
            return call(*arguments)
        if not how.startswith("SIG"):
            error = getattr(errno, how)
            raise OSError(error, os.strerror(error))
        call(*arguments)
        os.kill(os.getpid(), getattr(signal, how))
    return step
os.open = cut("open", os.open)
os.pread = cut("read", os.pread)
os.replace = cut("rename", os.replace)
os.link = cut("link", os.link)
os.fsync = cut("fsync", os.fsync)
bridge.exchange = cut("exchange", bridge.exchange)
status = bridge.main([script, "install"])
sys.exit(status if calls >= number else 99)
)";

// What the backups of saves found under a temporary name hold; each must be private.
QByteArrayList displacedBackups(const BridgeHome &home)
{
    const QDir folder(home.filePath(".claude/kavelin"));
    QByteArrayList kept;
    for (const QString &name : folder.entryList({QStringLiteral("settings-backup-displaced-*.json")}, QDir::Files)) {
        EXPECT_EQ(permissions(folder.filePath(name)), QFile::ReadOwner | QFile::WriteOwner);
        kept.append(readFile(folder.filePath(name)));
    }
    return kept;
}

// A fresh temporary file's path for `name` in `folder`, as the activity and telemetry installers name theirs.
QString temporaryPath(const QString &folder, const QString &name)
{
    return QFile::decodeName(
        PrivateFile::temporaryPathFor(QFile::encodeName(folder + u'/' + name).toStdString()).c_str());
}

// Settings whose status line is the user's own.
const char usersOwnLine[] = R"({"model": "opus", "statusLine": {"type": "command", "command": "echo MY-OWN-LINE"}})";

TestSupport::RunResult installCutShort(const BridgeHome &home, const char *kind, int number, const char *how,
                                       const QString &onto = {}, const QStringList &extra = {})
{
    return TestSupport::run(
        python3(), {"-c", cutShort, ClaudeConnection::installerScriptPath(), kind, QString::number(number), how, onto},
        home.environment() + extra);
}

} // namespace

// Some file systems cannot flush a folder, and fsync says EINVAL there: the
// install goes on. A flush that does fail ends it, and leaves no temporary
// file behind.
TEST(ClaudeStatusLineBridgeTest, AFolderThatCannotBeFlushed)
{
    struct Case
    {
        const char *name;
        const char *error;
        bool installs;
    } cases[] = {
        {"a folder that cannot be flushed", "EINVAL", true},
        {"a flush that fails", "EIO", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const BridgeHome home;
        writeFile(home.filePath(".claude/settings.json"), userSettings);
        const TestSupport::RunResult ran = installCutShort(home, "fsync", 0, c.error, QStringLiteral("/.claude"));
        if (c.installs) {
            EXPECT_EQ(ran.exitCode, 0) << ran.standardError.constData();
            EXPECT_TRUE(ClaudeConnection::isBridgeConnected(home.path()));
        } else {
            EXPECT_NE(ran.exitCode, 0);
            EXPECT_EQ(ClaudeConnection::installerErrorText(ran.standardError),
                      QStringLiteral("连接未完成 · 请查看安装说明"))
                << ran.standardError.constData();
        }
        EXPECT_EQ(readObject(home.filePath(".claude/settings.json")).value("model"), QStringLiteral("opus"));
        EXPECT_EQ(QDir(home.filePath(".claude")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  (QStringList {"kavelin", "settings.json"}));
    }
}

// However an install ends (a full disk, SIGTERM or a kill, at any rename,
// link or flush), the user's own status line is recorded before the settings
// stop naming it: the next install keeps running it, and tidies every
// temporary file the stopped one left.
TEST(ClaudeStatusLineBridgeTest, AnInstallCutShortAnywhereKeepsTheUsersOwnStatusLine)
{
    const QByteArray input = statusLineInput(10, 20);
    for (const char *kind : {"rename", "link", "fsync", "exchange"}) {
        for (const char *how : {"ENOSPC", "SIGTERM", "SIGKILL"}) {
            for (int number = 1; number < 20; ++number) {
                SCOPED_TRACE(std::string(how) + " at " + kind + " " + std::to_string(number));
                const BridgeHome home;
                writeFile(home.filePath(".claude/settings.json"), usersOwnLine);
                if (installCutShort(home, kind, number, how).exitCode == 99)
                    break;
                const TestSupport::RunResult installed = home.install();
                ASSERT_EQ(installed.exitCode, 0) << installed.standardError.constData();
                EXPECT_EQ(home.runStatusLine(input).standardOutput, "MY-OWN-LINE\n");
                EXPECT_EQ(readObject(home.filePath(".claude/settings.json")).value("model"), QStringLiteral("opus"));
                EXPECT_EQ(home.temporaries(), QStringList());
            }
        }
    }
}

// Another program's save displaced by ours, with putting it back failing and
// the rename that would move it back failing too: the save is kept as a
// backup of its own, and nothing is left under a temporary name.
TEST(ClaudeStatusLineBridgeTest, ANewestSaveThatCannotBeMovedBackIsKeptAsABackup)
{
    const BridgeHome home;
    const QString settingsPath = home.filePath(".claude/settings.json");
    const QString editor = home.filePath("editor");
    const QStringList playing = editorIn(home);
    writeFile(settingsPath, userSettings);

    const TestSupport::RunResult ran = installCutShort(home, "rename", 1, "ENOSPC", QStringLiteral("/settings.json"),
                                                       playing
                                                           + QStringList {QStringLiteral("EDITOR_PLACING=rename"),
                                                                          QStringLiteral("EDITOR_PUTTING_BACK=fail"),
                                                                          QStringLiteral("EDITOR_SAVES=once")});
    EXPECT_EQ(ran.exitCode, 1) << ran.standardError.constData();
    const QByteArray lastSave = readFile(editor + "/last-save");
    ASSERT_FALSE(lastSave.isEmpty());

    EXPECT_EQ(displacedBackups(home), QByteArrayList {lastSave});
    EXPECT_EQ(QDir(home.filePath(".claude")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList {"kavelin", "settings.json"}));
}

// A record that cannot be read or parsed may hold the user's own command:
// the install stops before it changes anything, naming the file. One that
// could not be read only for a moment is read whole by the next install,
// which keeps running the user's command.
TEST(ClaudeStatusLineBridgeTest, ARecordThatCannotBeReadStopsTheInstall)
{
    const QString unfinished = QStringLiteral("连接未完成 · 请查看安装说明");
    struct Case
    {
        const char *name;
        const char *failingStep; // "" none
        const char *error;
        QByteArray record; // written over the installed record; empty: none
        QString notice;
    } cases[] = {
        {"EIO at the record's open", "open", "EIO", {}, unfinished},
        {"EIO at the record's read", "read", "EIO", {}, unfinished},
        {"a record the installer may not read",
         "open",
         "EACCES",
         {},
         QStringLiteral("无法写入 Claude 设置 · 请检查目录权限")},
        {"a record of garbage", "", "", "\x01{garbage", unfinished},
        {"a record of another shape", "", "", R"(["echo MY-OWN-LINE"])", unfinished},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const BridgeHome home;
        const QString settingsPath = home.filePath(".claude/settings.json");
        const QString recordPath = home.filePath(".claude/kavelin/install-state.json");
        writeFile(settingsPath, usersOwnLine);
        ASSERT_EQ(home.install().exitCode, 0);
        if (!c.record.isEmpty())
            writeFile(recordPath, c.record);
        const QByteArray settings = readFile(settingsPath);
        const QByteArray record = readFile(recordPath);

        const TestSupport::RunResult ran = *c.failingStep
            ? installCutShort(home, c.failingStep, 1, c.error, QStringLiteral("/install-state.json"))
            : home.install();
        EXPECT_EQ(ran.exitCode, 1);
        EXPECT_TRUE(QString::fromUtf8(ran.standardError).contains(recordPath)) << ran.standardError.constData();
        EXPECT_EQ(ClaudeConnection::installerErrorText(ran.standardError), c.notice) << ran.standardError.constData();
        EXPECT_EQ(readFile(settingsPath), settings);
        EXPECT_EQ(readFile(recordPath), record);

        if (c.record.isEmpty()) {
            ASSERT_EQ(home.install().exitCode, 0);
            EXPECT_EQ(home.runStatusLine(statusLineInput(10, 20)).standardOutput, "MY-OWN-LINE\n");
        }
    }
}

// A stopped install of any of Kavelin's installers leaves temporary files
// ".NAME.<UUID>.tmp". The next status-line install tidies them: a settings one
// holding another program's save becomes a backup of its own (and stays where
// that cannot be written), one that is empty or holds what the settings hold
// goes, and so do the installers' own. A file of another name stays.
TEST(ClaudeStatusLineBridgeTest, AStoppedInstallsTemporaryFilesAreTidied)
{
    const QByteArray theirs = R"({"model": "sonnet", "theme": "theirs"})";
    {
        const BridgeHome home;
        const QString claude = home.filePath(".claude");
        const QString kavelin = home.filePath(".claude/kavelin");
        writeFile(claude + "/settings.json", userSettings);
        for (const QByteArray &bytes : {theirs, QByteArray(userSettings), QByteArray()})
            writeFile(temporaryPath(claude, QStringLiteral("settings.json")), bytes);
        const QString backupName = QString::fromStdString(PrivateFile::randomUuid()) + ".json";
        for (const QString &name :
             {QStringLiteral("install-state.json"), QStringLiteral("bridge.py"),
              "settings-backup-statusline-" + backupName, "settings-backup-displaced-" + backupName,
              QStringLiteral("activity-hooks-install.json"), "telemetry-settings.backup-" + backupName})
            writeFile(temporaryPath(kavelin, name), "{}");
        const QStringList others {temporaryPath(claude, QStringLiteral("CLAUDE.md")),
                                  temporaryPath(kavelin, QStringLiteral("notes.json"))};
        for (const QString &other : others)
            writeFile(other, "mine");

        const TestSupport::RunResult ran = home.install();
        ASSERT_EQ(ran.exitCode, 0) << ran.standardError.constData();
        EXPECT_EQ(displacedBackups(home), QByteArrayList {theirs});
        EXPECT_EQ(home.temporaries(), others);
    }
    {
        const BridgeHome home;
        writeFile(home.filePath(".claude/settings.json"), userSettings);
        const QString orphan = temporaryPath(home.filePath(".claude"), QStringLiteral("settings.json"));
        writeFile(orphan, theirs);
        // The first link ending in ".json" is the backup's.
        const TestSupport::RunResult ran = installCutShort(home, "link", 1, "ENOSPC", QStringLiteral(".json"));
        EXPECT_EQ(ran.exitCode, 0) << ran.standardError.constData();
        EXPECT_EQ(readFile(orphan), theirs);
        EXPECT_EQ(displacedBackups(home), QByteArrayList());
    }
}

// Another program saves settings that name the bridge between two tries of
// one install: the user's own command, found by the first try, is still the
// one the bridge runs.
TEST(ClaudeStatusLineBridgeTest, TheUsersCommandFoundByAnEarlierTryIsKept)
{
    const BridgeHome home;
    writeFile(home.filePath(".claude/settings.json"), usersOwnLine);
    const QStringList playing = editorIn(home);
    const TestSupport::RunResult ran = home.install(
        playing
        + QStringList {
            QStringLiteral("EDITOR_PLACING=rename"), QStringLiteral("EDITOR_SAVES=once"),
            QStringLiteral(
                R"(EDITOR_TEXT={"model": "sonnet", "statusLine": {"type": "command", "command": "python3 ~/.claude/kavelin/bridge.py"}})")});
    ASSERT_EQ(ran.exitCode, 0) << ran.standardError.constData();
    ASSERT_FALSE(readFile(home.filePath("editor/last-save")).isEmpty());
    EXPECT_EQ(readObject(home.filePath(".claude/settings.json")).value("model"), QStringLiteral("sonnet"));
    EXPECT_EQ(home.runStatusLine(statusLineInput(10, 20)).standardOutput, "MY-OWN-LINE\n");
}
