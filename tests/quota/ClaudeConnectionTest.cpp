#include "quota/ClaudeConnection.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <sys/stat.h>

namespace {

// Creates the parent folders first and truncates any earlier content, so a test can rewrite the
// same path case after case; the ASSERT only returns from this helper, not from the calling test.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The system interpreter when there is one: version-manager shims on PATH start slowly.
QString python3()
{
    if (ChildProcess::isExecutableFile(QStringLiteral("/usr/bin/python3")))
        return QStringLiteral("/usr/bin/python3");
    return QStandardPaths::findExecutable(QStringLiteral("python3"));
}

// The nonexistent first candidate makes every run prove that runInstaller skips a missing
// interpreter and goes on to the next one.
ClaudeConnection::InstallerOptions withPython(std::chrono::milliseconds deadline = std::chrono::seconds(60))
{
    ClaudeConnection::InstallerOptions options;
    options.interpreterCandidates = QStringList {QStringLiteral("/nonexistent/python3"), python3()};
    options.deadline = deadline;
    return options;
}

QString fakeInstaller()
{
    return QDir(TestSupport::fakesDirectory()).filePath(QStringLiteral("fake_installer.py"));
}

// A Claude state that already shows a quota window and an update time, so the login checks can
// show whether they are kept or cleared.
ProviderState claudeWithWindow()
{
    ProviderState state;
    state.name = QStringLiteral("Claude Code");
    state.updatedAt = Date(50.0);
    state.message = QStringLiteral("old");
    state.windows.append(QuotaWindow {QStringLiteral("five_hour"), QStringLiteral("5小时额度"), 10.0, Date(90.0),
                                      18000.0, std::nullopt});
    return state;
}

} // namespace

TEST(ClaudeConnectionTest, BridgeCountsAsConnectedOnlyWhenAllThreeFilesAgree)
{
    TestSupport::TemporaryHome home;
    const QString settings = home.filePath(QStringLiteral(".claude/settings.json"));
    const QString record = home.filePath(QStringLiteral(".claude/kavelin/install-state.json"));
    const QString bridge = home.filePath(QStringLiteral(".claude/kavelin/bridge.py"));
    // The two commands match byte for byte; the rows below change one file at a time against this
    // pair.
    const QByteArray goodSettings = R"({"model":"x","statusLine":{"type":"command","command":"python3 '/h/b.py'"}})";
    const QByteArray goodRecord = R"({"installedCommand":"python3 '/h/b.py'"})";

    struct Case
    {
        const char *label;
        std::optional<QByteArray> settings;
        std::optional<QByteArray> record;
        bool bridge;
        bool connected;
    } cases[] = {
        {"all present and equal", goodSettings, goodRecord, true, true},
        {"one character different", R"({"statusLine":{"command":"python3 '/h/b.py' "}})", goodRecord, true, false},
        {"bridge missing", goodSettings, goodRecord, false, false},
        {"record missing", goodSettings, std::nullopt, true, false},
        {"settings missing", std::nullopt, goodRecord, true, false},
        {"settings malformed", QByteArray(R"({"statusLine":{"command":"python3 '/h/b.py'")"), goodRecord, true, false},
        {"record malformed", goodSettings, QByteArray("installedCommand"), true, false},
        {"settings not an object", QByteArray("[]"), goodRecord, true, false},
        {"status line as text", R"({"statusLine":"python3 '/h/b.py'"})", goodRecord, true, false},
        {"command not text", R"({"statusLine":{"command":1}})", R"({"installedCommand":1})", true, false},
        {"record command not text", goodSettings, R"({"installedCommand":null})", true, false},
    };
    for (const Case &c : cases) {
        // The whole .claude folder is removed so no file written for one row is still there for
        // the next.
        QDir(home.filePath(QStringLiteral(".claude"))).removeRecursively();
        if (c.settings)
            writeFile(settings, *c.settings);
        if (c.record)
            writeFile(record, *c.record);
        if (c.bridge)
            writeFile(bridge, "# bridge\n");
        EXPECT_EQ(ClaudeConnection::isBridgeConnected(home.path()), c.connected) << c.label;
    }

    // Settings kept in a dotfiles folder behind a link still count.
    QDir(home.filePath(QStringLiteral(".claude"))).removeRecursively();
    writeFile(record, goodRecord);
    writeFile(bridge, "# bridge\n");
    writeFile(home.filePath(QStringLiteral("dotfiles/claude-settings.json")), goodSettings);
    // settings.json is now a symbolic link to a file outside .claude, and the check still follows
    // it.
    ASSERT_TRUE(QFile::link(home.filePath(QStringLiteral("dotfiles/claude-settings.json")), settings));
    EXPECT_TRUE(ClaudeConnection::isBridgeConnected(home.path()));
}

TEST(ClaudeConnectionTest, ModeSwitchAndLoginAnswers)
{
    // true gives the status-line state, false the active one; the two differ only in name and
    // message, and neither has windows, an update time, loading or reset credits.
    const ProviderState statusLine = ClaudeConnection::freshClaudeState(true);
    EXPECT_EQ(statusLine.name, QStringLiteral("Claude Code"));
    EXPECT_EQ(statusLine.message, QStringLiteral("等待 Claude Code 状态栏返回额度"));
    EXPECT_TRUE(statusLine.windows.isEmpty());
    EXPECT_FALSE(statusLine.updatedAt || statusLine.isLoading || statusLine.resetCreditCount);
    const ProviderState active = ClaudeConnection::freshClaudeState(false);
    EXPECT_EQ(active.name, QStringLiteral("Claude · 实时"));
    EXPECT_EQ(active.message, QStringLiteral("正在通过官方 Claude Code 查询额度"));

    // No answer changes nothing.
    const auto unknown = ClaudeConnection::loginCheckEffect(std::nullopt, statusLine, true);
    // With no answer every part of the effect is empty, so the caller changes nothing.
    EXPECT_FALSE(unknown.needsLogin || unknown.claude || unknown.resetActivity || unknown.clearLastSnapshot);

    // Signed in with windows on screen: only the login flag.
    const auto signedInShowing = ClaudeConnection::loginCheckEffect(true, claudeWithWindow(), false);
    EXPECT_EQ(signedInShowing.needsLogin, false);
    EXPECT_FALSE(signedInShowing.claude.has_value());

    for (bool connected : {true, false}) {
        // Signed in but with no windows yet: a new Claude state is given whose waiting message
        // depends on whether the bridge is connected; activity and the last snapshot stay.
        const auto signedIn = ClaudeConnection::loginCheckEffect(true, statusLine, connected);
        EXPECT_EQ(signedIn.needsLogin, false);
        ASSERT_TRUE(signedIn.claude.has_value());
        EXPECT_EQ(signedIn.claude->message,
                  connected ? QStringLiteral("等待 Claude Code 正常回复后同步额度")
                            : QStringLiteral("启用额度采集后，正常使用 Claude Code"));
        EXPECT_FALSE(signedIn.resetActivity || signedIn.clearLastSnapshot);
    }

    // Signed out clears windows and the update time, resets the name, and asks to reset activity
    // and drop the last snapshot, whether or not the bridge is connected.
    const auto signedOut = ClaudeConnection::loginCheckEffect(false, claudeWithWindow(), true);
    EXPECT_EQ(signedOut.needsLogin, true);
    ASSERT_TRUE(signedOut.claude.has_value());
    EXPECT_TRUE(signedOut.claude->windows.isEmpty());
    EXPECT_FALSE(signedOut.claude->updatedAt.has_value());
    EXPECT_EQ(signedOut.claude->name, QStringLiteral("Claude Code"));
    EXPECT_EQ(signedOut.claude->message, QStringLiteral("Claude Code 尚未登录 · 登录后正常回复即可同步"));
    EXPECT_TRUE(signedOut.resetActivity);
    EXPECT_TRUE(signedOut.clearLastSnapshot);
}

TEST(ClaudeConnectionTest, InterpreterSearchOrder)
{
    // Four fixed places come first, the first of them named python rather than python3; PATH
    // entries follow with empty ones skipped and no normalising, and /usr/bin/python3 appears
    // twice because duplicates are not removed.
    EXPECT_EQ(ClaudeConnection::interpreterCandidates(QByteArray(":/usr/bin::/my bin/:~/py:")),
              (QStringList {"/opt/anaconda3/bin/python", "/opt/homebrew/bin/python3", "/usr/local/bin/python3",
                            "/usr/bin/python3", "/my bin//python3", "~/py/python3", "/usr/bin/python3"}));
    EXPECT_EQ(ClaudeConnection::interpreterCandidates(std::nullopt),
              (QStringList {"/opt/anaconda3/bin/python", "/opt/homebrew/bin/python3", "/usr/local/bin/python3",
                            "/usr/bin/python3"}));

    // The fixed places come before PATH, even when PATH names /usr/bin first.
    const QStringList candidates = ClaudeConnection::interpreterCandidates(QByteArray("/usr/bin"));
    const auto onlyHomebrewAndUsrBin = [](const QString &path) {
        return path == QStringLiteral("/opt/homebrew/bin/python3") || path == QStringLiteral("/usr/bin/python3");
    };
    // findInterpreter returns the first candidate the check accepts: the anaconda path is refused,
    // so Homebrew wins over the /usr/bin that PATH named.
    EXPECT_EQ(ClaudeConnection::findInterpreter(candidates, onlyHomebrewAndUsrBin),
              QStringLiteral("/opt/homebrew/bin/python3"));
    // No candidate accepted gives an empty optional.
    EXPECT_FALSE(ClaudeConnection::findInterpreter(candidates, [](const QString &) { return false; }));

    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("python3")), "#!/bin/sh\n");
    // A regular file without the execute bit is refused; after granting owner execute it is
    // accepted.
    EXPECT_FALSE(ChildProcess::isExecutableFile(dir.filePath(QStringLiteral("python3"))));
    QFile::setPermissions(dir.filePath(QStringLiteral("python3")), QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_TRUE(ChildProcess::isExecutableFile(dir.filePath(QStringLiteral("python3"))));
    EXPECT_FALSE(ChildProcess::isExecutableFile(dir.path())); // a folder is not an interpreter
}

TEST(ClaudeConnectionTest, InstallerOutcomes)
{
    ASSERT_FALSE(python3().isEmpty());
    const QString permission = QStringLiteral("无法写入 Claude 设置 · 请检查目录权限");
    const QString unsupported = QStringLiteral("现有 Claude 状态栏格式不支持自动连接");
    const QString format = QStringLiteral("Claude 设置格式有误 · 请修复 settings.json 后重试");
    const QString unfinished = QStringLiteral("连接未完成 · 请查看安装说明");
    struct Case
    {
        const char *mode;
        std::optional<QString> result;
    } cases[] = {
        {"ok", std::nullopt},        {"ok-with-noise", std::nullopt},
        {"permission", permission},  {"not-permitted", permission},
        {"bad-utf8", permission},    {"unsupported", unsupported},
        {"expecting", format},       {"expected-object", format},
        {"invalid", format},         {"invalid-and-permission", permission},
        {"other", unfinished},       {"silent-failure", unfinished},
        {"late-phrase", unfinished}, {"killed", unfinished},
    };
    QTemporaryDir dir;
    const QString argumentsFile = dir.filePath(QStringLiteral("arguments.json"));
    const TestSupport::ScopedEnvironment arguments("FAKE_INSTALLER_ARGS", QFile::encodeName(argumentsFile));
    for (const Case &c : cases) {
        const TestSupport::ScopedEnvironment mode("FAKE_INSTALLER_MODE", c.mode);
        // Several modes share a message: any permission trouble wins, even when a format error is
        // also reported, and a silent, late or killed run falls back to the unfinished message.
        EXPECT_EQ(ClaudeConnection::runInstaller(fakeInstaller(), withPython()), c.result) << c.mode;
    }
    QFile file(argumentsFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray recorded = file.readAll();
    // The fake records the arguments it was given: the interpreter is run with the installer path
    // and install, nothing else.
    EXPECT_EQ(QJsonDocument::fromJson(recorded).toVariant().toStringList(),
              (QStringList {fakeInstaller(), QStringLiteral("install")}))
        << recorded.constData();

    // No error means success and gets its own message; any error text is passed through unchanged.
    EXPECT_EQ(ClaudeConnection::connectResultMessage(std::nullopt),
              QStringLiteral("终端额度采集已启用 · 使用已有 Claude Code 会话，正常回复后显示"));
    EXPECT_EQ(ClaudeConnection::connectResultMessage(permission), permission);
}

TEST(ClaudeConnectionTest, InstallerThatCannotRunOrNeverEnds)
{
    ClaudeConnection::InstallerOptions none;
    none.interpreterCandidates = QStringList {QStringLiteral("/nonexistent/python3")};
    // With no candidate that exists the answer is the missing Python message, not a start failure.
    EXPECT_EQ(ClaudeConnection::runInstaller(fakeInstaller(), none), QStringLiteral("未找到连接工具所需的 Python"));

    // An executable file the system cannot run.
    QTemporaryDir dir;
    const QString broken = dir.filePath(QStringLiteral("python3"));
    writeFile(broken,
              QByteArray("\x7f"
                         "ELF not really",
                         14));
    QFile::setPermissions(broken, QFile::ReadOwner | QFile::ExeOwner);
    ClaudeConnection::InstallerOptions brokenInterpreter;
    brokenInterpreter.interpreterCandidates = QStringList {broken};
    // The file exists and is executable, so it is chosen, but it cannot start; that gets its own
    // message, distinct from missing Python.
    EXPECT_EQ(ClaudeConnection::runInstaller(fakeInstaller(), brokenInterpreter),
              QStringLiteral("连接工具无法启动 · 请查看安装说明"));

    // Past the deadline the installer is ended, whether it still writes or has closed its output.
    for (const char *mode : {"hang", "hang-after-closing-stderr"}) {
        const TestSupport::ScopedEnvironment hang("FAKE_INSTALLER_MODE", mode);
        // hang-after-closing-stderr shows that closed output is not taken as the end of the run:
        // the 300ms deadline still ends the installer, which is reported like any unfinished run.
        EXPECT_EQ(ClaudeConnection::runInstaller(fakeInstaller(), withPython(std::chrono::milliseconds(300))),
                  QStringLiteral("连接未完成 · 请查看安装说明"))
            << mode;
    }
}

TEST(ClaudeConnectionTest, LoginScript)
{
    QStringList opened;
    bool starts = true;
    // Records each path it is asked to open and returns starts, so the test controls whether the
    // launch is reported as working.
    const auto launcher = [&](const QString &path) {
        opened.append(path);
        return starts;
    };
    // An empty script path skips the launcher altogether and gives the sign-in-by-hand message.
    EXPECT_EQ(ClaudeConnection::openLoginScript(QString(), launcher),
              QStringLiteral("请在终端运行 claude auth login --claudeai"));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(ClaudeConnection::openLoginScript(QStringLiteral("/x/Claude Login.command"), launcher),
              QStringLiteral("请在打开的登录页面完成授权，然后正常使用 Claude Code"));
    EXPECT_EQ(opened, QStringList {QStringLiteral("/x/Claude Login.command")});
    // Nothing opened the script: no login page is promised.
    starts = false;
    EXPECT_EQ(ClaudeConnection::openLoginScript(QStringLiteral("/x/Claude Login.command"), launcher),
              QStringLiteral("请在终端运行 claude auth login --claudeai"));

    // The shipped scripts are found by name and type; the login script runs as a program.
    const QString login = ClaudeConnection::loginScriptPath();
    ASSERT_FALSE(login.isEmpty());
    EXPECT_TRUE(login.endsWith(QStringLiteral("/Claude Login.command")));
    // The login script must carry the execute bit, since it is run as a program rather than handed
    // to an interpreter.
    EXPECT_TRUE(QFileInfo(login).isExecutable());
    EXPECT_TRUE(ClaudeConnection::installerScriptPath().endsWith(QStringLiteral("/claude_bridge.py")));
}

TEST(ClaudeConnectionTest, TheLoginScriptRunsInATerminalOrSaysHowToSignIn)
{
    const QString script = QStringLiteral("/x/Claude Login.command");
    const QString opened = QStringLiteral("请在打开的登录页面完成授权，然后正常使用 Claude Code");
    const QString byHand = QStringLiteral("请在终端运行 claude auth login --claudeai");
    using std::chrono::milliseconds;
    struct Case
    {
        const char *name;
        // What the stand-in terminal does once it has written down its arguments; none: there is no terminal.
        const char *terminal;
        // Until the test lets it end.
        bool staysRunning;
        QString message;
    };
    const Case cases[] = {
        {"no terminal emulator", nullptr, false, byHand},
        {"a terminal that fails at once", "exit 4", false, byHand},
        {"a terminal that ends at once", "exit 0", false, opened},
        {"a terminal still running after the grace", "read line < \"$DIR/release\"; : > \"$DIR/ended\"", true, opened},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir bin;
        // Each stand-in writes its name and arguments, one a line, then renames
        // the file into place, so that the test never reads half of it. PATH
        // holds only the stand-ins; a file opener is there too, and must never run.
        QStringList launchers = {QStringLiteral("xdg-open")};
        if (c.terminal)
            launchers.append(QStringLiteral("x-terminal-emulator"));
        for (const QString &launcher : launchers) {
            const QString path = bin.filePath(launcher);
            writeFile(path,
                      "#!/bin/sh\nDIR='" + bin.path().toUtf8()
                          + "'\nprintf '%s\\n' \"${0##*/}\" \"$@\" > \"$DIR/${0##*/}.part\""
                            " && /bin/mv \"$DIR/${0##*/}.part\" \"$DIR/${0##*/}.ran\"\n"
                          + (launcher == QStringLiteral("xdg-open") ? "" : c.terminal) + "\n");
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        const QByteArray release = QFile::encodeName(bin.filePath(QStringLiteral("release")));
        // Made in every case, used only by the terminal that stays running; a FIFO makes its read
        // block until the test opens it for writing.
        ASSERT_EQ(::mkfifo(release.constData(), 0600), 0);
        const TestSupport::ScopedEnvironment path("PATH", bin.path().toUtf8());

        // A terminal that ends is waited for however long that takes; one that stays needs only a short grace.
        const milliseconds grace = c.staysRunning ? milliseconds(100) : milliseconds(60000);
        EXPECT_EQ(ClaudeConnection::openLoginScript(
                      script, [&](const QString &p) { return ClaudeConnection::runInTerminal(p, grace); }),
                  c.message);
        const QString ran = bin.filePath(QStringLiteral("x-terminal-emulator.ran"));
        if (c.terminal) {
            ASSERT_TRUE(TestSupport::processEventsUntil([&] { return QFileInfo::exists(ran); }));
            QFile written(ran);
            ASSERT_TRUE(written.open(QIODevice::ReadOnly));
            // The terminal is asked to run the script with -e and the script path as a single
            // argument, even though the path has a space.
            EXPECT_EQ(QString::fromUtf8(written.readAll()).split(u'\n', Qt::SkipEmptyParts),
                      (QStringList {QStringLiteral("x-terminal-emulator"), QStringLiteral("-e"), script}));
        }
        EXPECT_FALSE(QFileInfo::exists(bin.filePath(QStringLiteral("xdg-open.ran"))));
        if (c.staysRunning) {
            // The terminal still waits: let it end before its folder goes.
            QFile fifo(QFile::decodeName(release));
            ASSERT_TRUE(fifo.open(QIODevice::WriteOnly));
            fifo.close();
            ASSERT_TRUE(TestSupport::processEventsUntil([&] { return QFileInfo::exists(bin.filePath("ended")); }));
        }
    }
}

TEST(ClaudeConnectionTest, ATerminalCountedAsOpenedThatFailsLaterSaysSo)
{
    struct Case
    {
        const char *name;
        // How the stand-in terminal ends once the test lets it, well after the grace.
        const char *end;
        bool reported;
    };
    const Case cases[] = {
        {"ends with status 4", "exit 4", true},
        {"ends by a signal", "kill -TERM $$", true},
        {"ends with status 0", "exit 0", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir bin;
        const QString terminal = bin.filePath(QStringLiteral("x-terminal-emulator"));
        writeFile(terminal, "#!/bin/sh\nread line < '" + bin.path().toUtf8() + "/release'\n" + c.end + "\n");
        QFile::setPermissions(terminal, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray release = QFile::encodeName(bin.filePath(QStringLiteral("release")));
        ASSERT_EQ(::mkfifo(release.constData(), 0600), 0);
        const TestSupport::ScopedEnvironment path("PATH", bin.path().toUtf8());

        // Still waiting after the grace: counted as opened.
        const auto reports = std::make_shared<std::atomic<int>>(0);
        ASSERT_TRUE(ClaudeConnection::runInTerminal(QStringLiteral("/x/Claude Login.command"),
                                                    std::chrono::milliseconds(100), [reports] { ++*reports; }));
        EXPECT_EQ(*reports, 0);

        QFile fifo(QFile::decodeName(release));
        ASSERT_TRUE(fifo.open(QIODevice::WriteOnly));
        fifo.close();
        // The reaper lets go of the callback once it has seen the end, and told it or not.
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return reports.use_count() == 1; }));
        std::atomic_thread_fence(std::memory_order_acquire);
        // A non-zero status or a signal is reported exactly once; a clean exit 0 is never
        // reported.
        EXPECT_EQ(*reports, c.reported ? 1 : 0);
    }
}
