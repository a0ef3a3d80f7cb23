// The status-line reading mode inside the store: the snapshot file, the
// switch of reading mode, the login check and the bridge installation.

#include "platform/Settings.h"
#include "store/KavelinStoreFixture.h"

#include <QDir>
#include <QFile>
#include <functional>
#include <optional>
#include <thread>

using namespace StoreTesting;

namespace {

class KavelinStoreStatusLineTest : public StoreFixture
{
protected:
    // Turns the status-line mode on before any test builds a store, and creates the data directory
    // so writeData can open files in it.
    KavelinStoreStatusLineTest()
    {
        Settings::open()->setValue("claudeUsesStatusLine", true);
        QDir().mkpath(KavelinStore::dataDirectory());
    }

    // A failed ASSERT here only returns from the helper; the test itself goes on.
    static void writeData(const QString &name, const QByteArray &bytes)
    {
        QFile file(QDir(KavelinStore::dataDirectory()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // capturedAt lies 30 seconds before startTime and the window resets an hour after it; only the
    // used percentage varies.
    static QByteArray snapshot(double used)
    {
        return QStringLiteral(
                   R"({"schemaVersion":1,"capturedAt":%1,"rateLimits":{"five_hour":{"used_percentage":%2,"resets_at":%3}}})")
            .arg(startTime - 30, 0, 'f', 0)
            .arg(used)
            .arg(startTime + 3600, 0, 'f', 0)
            .toUtf8();
    }

    // Counts log lines equal to entry as a whole, so activity.claude does not match
    // activity.claude before history.
    int count(const QString &entry) const { return static_cast<int>(log->count(entry)); }
};

TEST_F(KavelinStoreStatusLineTest, ReadsTheSnapshotOncePerChangeActivityFirst)
{
    // The file exists before the store does, so building the store reads it, records one activity
    // call and fills history.
    writeData("claude-quota.json", snapshot(42));
    KavelinStore &s = makeStore();
    ASSERT_EQ(s.claude().windows.size(), 1);
    EXPECT_EQ(s.claude().windows[0].usedPercent, 42);
    EXPECT_EQ(s.claude().name, QStringLiteral("Claude Code"));
    EXPECT_EQ(count("activity.claude"), 1);
    EXPECT_TRUE(historyHolds(ProviderBrand::claude, s.claude()));

    // The same bytes again: nothing is published or recorded.
    int claudeSignals = 0;
    QObject::connect(&s, &KavelinStore::claudeChanged, [&] { ++claudeSignals; });
    // readClaude and refreshNow over unchanged bytes emit no claudeChanged and record no activity.
    s.readClaude();
    s.refreshNow(false);
    EXPECT_EQ(claudeSignals, 0);
    EXPECT_EQ(count("activity.claude"), 1);

    // A broken file keeps the reading and resets the inference, every time.
    writeData("claude-quota.json", "{\"schemaVersion\":2}");
    // Two reads of the same broken bytes log a reset twice, unlike unchanged valid bytes, which
    // log nothing.
    s.readClaude();
    s.readClaude();
    EXPECT_EQ(s.claude().message, QStringLiteral("本地额度快照暂不可读 · 等待下次回复"));
    EXPECT_EQ(s.claude().windows.size(), 1);
    EXPECT_EQ(count("activity.resetClaude"), 2);

    *witness = [&] {
        return historyHolds(ProviderBrand::claude, s.claude()) ? QStringLiteral("after history")
                                                               : QStringLiteral("before history");
    };
    writeData("claude-quota.json", snapshot(55));
    s.readClaude();
    EXPECT_EQ(s.claude().windows[0].usedPercent, 55);
    EXPECT_EQ(count("activity.claude before history"), 1);
    EXPECT_TRUE(historyHolds(ProviderBrand::claude, s.claude()));
    // In this mode the live probe is never called.
    EXPECT_EQ(claudeRead->calls(), 0);
}

TEST_F(KavelinStoreStatusLineTest, TheShortTimerReadsTheFileInThisMode)
{
    // Only claudeInterval is shortened, so the timer alone must pick up a file written after
    // construction.
    Services fast = services();
    fast.claudeInterval = std::chrono::milliseconds(10);
    store = std::make_unique<KavelinStore>(false, fast);
    EXPECT_TRUE(store->claude().windows.isEmpty());
    writeData("claude-quota.json", snapshot(42));
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return store->claude().windows.size() == 1; }));
    EXPECT_EQ(claudeRead->calls(), 0);
}

TEST_F(KavelinStoreStatusLineTest, SwitchingModesStartsAfreshAndReparsesTheFile)
{
    writeData("claude-quota.json", snapshot(42));
    // The store starts in live mode, so its first reading comes from claudeRead even though the
    // file exists.
    Settings::open()->setValue("claudeUsesStatusLine", false);
    KavelinStore &s = makeStore();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return claudeRead->calls() == 1 && !s.claude().isLoading; }));
    settle();
    log->clear();

    // Switching on logs the reset first and then reads the file without waiting for the timer.
    s.useClaudeStatusLine(true);
    EXPECT_TRUE(s.claudeUsesStatusLine());
    EXPECT_TRUE(Settings::read(SettingsKeys::claudeUsesStatusLine));
    EXPECT_EQ(log->value(0), QStringLiteral("activity.resetClaude"));
    EXPECT_EQ(s.claude().windows.size(), 1) << "the refresh that follows reads the file at once";
    EXPECT_EQ(s.claude().windows[0].usedPercent, 42);
    settle();

    // Back and forth: the same bytes are parsed again after each switch.
    advance(10);
    s.useClaudeStatusLine(false);
    EXPECT_EQ(s.claude().name, QStringLiteral("Claude · 实时"));
    EXPECT_FALSE(Settings::read(SettingsKeys::claudeUsesStatusLine));
    // Waits for the second live probe to finish before switching back, so the file is parsed again
    // from unchanged bytes.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return claudeRead->calls() == 2 && !s.claude().isLoading; }));
    s.useClaudeStatusLine(true);
    EXPECT_EQ(s.claude().windows[0].usedPercent, 42);

    // The same value again changes nothing.
    log->clear();
    s.useClaudeStatusLine(true);
    EXPECT_TRUE(log->isEmpty());
}

TEST_F(KavelinStoreStatusLineTest, ASwitchWhileThrottledKeepsTheWait)
{
    Settings::open()->setValue("claudeUsesStatusLine", false);
    claudeRead->script({ClaudeUsageError::rateLimited});
    KavelinStore &s = makeStore();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return claudeRead->calls() == 1 && !s.claude().isLoading; }));
    // nextFetchAt is taken after the rate-limited probe. Switching to the status line and back
    // must leave it unchanged and start no new probe.
    const QJsonValue next = s.claudeRefreshDiagnosticSnapshot().value("nextFetchAt");
    advance(10);
    s.useClaudeStatusLine(true);
    s.useClaudeStatusLine(false);
    EXPECT_EQ(s.claudeRefreshDiagnosticSnapshot().value("nextFetchAt"), next);
    EXPECT_FALSE(s.claude().isLoading);
}

TEST_F(KavelinStoreStatusLineTest, TheLoginCheckPausesReadingWhileSignedOut)
{
    writeData("claude-quota.json", snapshot(42));
    auth->script({false});
    // Holding the first check keeps it running, so the checkClaudeConnection call below happens
    // during it; auth calls stays 1.
    auth->hold();
    KavelinStore &s = makeStore();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return auth->calls() == 1; }));
    // A second check while one runs starts no second probe.
    s.checkClaudeConnection();
    auth->release();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return s.claudeNeedsLogin(); }));
    EXPECT_TRUE(s.claude().windows.isEmpty());
    EXPECT_FALSE(s.claude().updatedAt);
    EXPECT_EQ(s.claude().message, QStringLiteral("Claude Code 尚未登录 · 登录后正常回复即可同步"));
    EXPECT_EQ(auth->calls(), 1);

    // Signed out: the file is left alone.
    writeData("claude-quota.json", snapshot(60));
    s.readClaude();
    EXPECT_TRUE(s.claude().windows.isEmpty());

    // An unknown answer changes nothing; signing in again resumes with the same bytes.
    auth->script({std::nullopt, true});
    s.checkClaudeConnection();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return auth->calls() == 2; }));
    settle();
    EXPECT_TRUE(s.claudeNeedsLogin());
    s.refreshNow(false);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !s.claudeNeedsLogin(); }));
    EXPECT_EQ(s.claude().message, QStringLiteral("启用额度采集后，正常使用 Claude Code"));
    // The read after signing in picks up the 60% file that was written while signed out.
    s.readClaude();
    ASSERT_EQ(s.claude().windows.size(), 1);
    EXPECT_EQ(s.claude().windows[0].usedPercent, 60);
}

TEST_F(KavelinStoreStatusLineTest, ConnectingRunsTheInstallerOnceAndReportsTheOutcome)
{
    KavelinStore &s = makeStore();
    settle();

    // Held so that the second connectClaude arrives while the first install runs; the installer
    // still runs once.
    installer->hold();
    installer->script({QStringLiteral("无法写入 Claude 设置 · 请检查目录权限")});
    s.connectClaude();
    EXPECT_TRUE(s.isConnectingClaude());
    s.connectClaude();
    installer->release();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !s.isConnectingClaude(); }));
    EXPECT_EQ(installer->calls(), 1);
    EXPECT_EQ(s.setupMessage(), QStringLiteral("无法写入 Claude 设置 · 请检查目录权限"));
    // A failed install leaves the installer's own message as the setup message.
    EXPECT_FALSE(s.claudeConnected());

    // A success names itself; the connection check that follows still looks at the files.
    installer->script({std::nullopt});
    s.connectClaude();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !s.isConnectingClaude(); }));
    EXPECT_EQ(s.setupMessage(), ClaudeConnection::connectedMessage());
    EXPECT_FALSE(s.claudeConnected()) << "no bridge was really installed";

    // With no installer path, connectClaude answers with a message at once and never calls the
    // installer, so calls stays 2.
    installerScript.clear();
    s.connectClaude();
    EXPECT_EQ(s.setupMessage(), QStringLiteral("请从构建好的 Kavelin.app 启动"));
    EXPECT_EQ(installer->calls(), 2);
}

TEST_F(KavelinStoreStatusLineTest, LoginOpensTheScriptOrSaysHowToSignIn)
{
    KavelinStore &s = makeStore();
    s.loginClaude();
    settle();
    EXPECT_TRUE(log->contains(QStringLiteral("open ") + loginScript));
    EXPECT_EQ(s.setupMessage(), QStringLiteral("请在打开的登录页面完成授权，然后正常使用 Claude Code"));
    // With no login script, no terminal opens and the message says how to sign in by hand.
    loginScript.clear();
    s.loginClaude();
    settle();
    EXPECT_EQ(s.setupMessage(), QStringLiteral("请在终端运行 claude auth login --claudeai"));
}

// As the reaper of a terminal does it: from a thread of its own.
void failLate(const ClaudeConnection::LateFailure &lateFailure)
{
    if (!lateFailure) {
        ADD_FAILURE() << "the terminal was given no way to tell of its failure";
        return;
    }
    std::thread(lateFailure).join();
}

TEST_F(KavelinStoreStatusLineTest, ATerminalThatFailsLateBringsTheWayByHandUnlessANewerNoticeStands)
{
    const QString opened = QStringLiteral("请在打开的登录页面完成授权，然后正常使用 Claude Code");
    const QString byHand = QStringLiteral("请在终端运行 claude auth login --claudeai");
    struct Case
    {
        const char *name;
        // What happens between the login and the failure of its terminal.
        std::function<void(KavelinStore &)> meanwhile;
        std::optional<QString> message;
    };
    // Each case gives the setup message expected after the late failure. With nothing in between,
    // the by-hand message appears; a newer login or connect keeps its own message; a switch of
    // reading mode leaves no message.
    const Case cases[] = {
        {"nothing", {}, byHand},
        {"a second login",
         [this](KavelinStore &s) {
             s.loginClaude();
             settle();
         },
         opened},
        {"a switch of reading mode", [](KavelinStore &s) { s.useClaudeStatusLine(false); }, std::nullopt},
        {"a connect",
         [](KavelinStore &s) {
             s.connectClaude();
             ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !s.isConnectingClaude(); }));
         },
         ClaudeConnection::connectedMessage()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        terminals->clear();
        // makeStore replaces the previous case's store, so every case starts with a new store and
        // one terminal.
        KavelinStore &s = makeStore();
        s.loginClaude();
        settle();
        ASSERT_EQ(terminals->size(), 1);
        ASSERT_EQ(s.setupMessage(), opened);
        if (c.meanwhile)
            c.meanwhile(s);
        // Always fails the first terminal, which in the second-login case is the older of two.
        failLate(terminals->first());
        settle();
        EXPECT_EQ(s.setupMessage(), c.message);
    }
}

TEST_F(KavelinStoreStatusLineTest, ALateFailureAheadOfItsNoticeOrAfterTheStoreHasGone)
{
    // The terminal fails while the launcher is still returning: the failure
    // reaches the main thread before the notice of the opened terminal does.
    Services early = services();
    // The failure runs inside openScript, before it returns and before any queued notice of an
    // opened terminal; the by-hand message must still win.
    early.openScript = [](const QString &, ClaudeConnection::LateFailure lateFailure) {
        failLate(lateFailure);
        return true;
    };
    store = std::make_unique<KavelinStore>(false, std::move(early));
    store->loginClaude();
    settle();
    EXPECT_EQ(store->setupMessage(), QStringLiteral("请在终端运行 claude auth login --claudeai"));

    // A terminal that outlives the store has nothing left to tell.
    makeStore().loginClaude();
    settle();
    ASSERT_EQ(terminals->size(), 1);
    store.reset();
    failLate(terminals->first());
    settle();
}

} // namespace
