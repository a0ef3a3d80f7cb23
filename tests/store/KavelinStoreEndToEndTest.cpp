// The store against the fake Codex and Claude Code tools: one refresh of
// each provider, one back-off sequence on the injected clock and the history
// it leaves; then the status-line mode with the real installer and bridge in a
// temporary home. The exact timer schedule belongs to the store's unit tests.

#include "history/UsageHistoryStore.h"
#include "platform/BackgroundTask.h"
#include "store/KavelinStore.h"
#include "store/KavelinStoreFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QTimer>
#include <cmath>

using namespace StoreTesting;

namespace {

// The children of this process, from every thread's list.
QStringList childProcesses()
{
    QStringList children;
    QDirIterator tasks(QStringLiteral("/proc/self/task"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (tasks.hasNext()) {
        QFile file(tasks.next() + QStringLiteral("/children"));
        if (file.open(QIODevice::ReadOnly))
            children += QString::fromLatin1(file.readAll()).split(u' ', Qt::SkipEmptyParts);
    }
    return children;
}

class KavelinStoreEndToEndTest : public ::testing::Test
{
protected:
    KavelinStoreEndToEndTest()
        : m_bin((QDir(home.path()).mkpath("bin"), home.filePath("bin"))),
          m_path("PATH", (m_bin + u':' + qEnvironmentVariable("PATH")).toUtf8()),
          m_codex("KAVELIN_CODEX", (TestSupport::fakesDirectory() + "/fake_codex.py").toUtf8())
    {
        QFile::link(TestSupport::fakesDirectory() + "/fake_claude.py", m_bin + "/claude");
        qunsetenv("KAVELIN_DATA_DIR");
    }

    ~KavelinStoreEndToEndTest() override
    {
        store.reset();
        BackgroundTask::waitForAll(std::chrono::seconds(60));
        QCoreApplication::processEvents();
    }

    void setClaudeScenario(const char *scenario)
    {
        QFile file(home.filePath("fake-claude-scenario"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(scenario);
    }

    TestSupport::TemporaryHome home;
    QString m_bin;
    TestSupport::ScopedEnvironment m_path;
    TestSupport::ScopedEnvironment m_codex;
    std::unique_ptr<KavelinStore> store;
};

TEST_F(KavelinStoreEndToEndTest, RefreshesBacksOffAndRecordsAgainstTheFakeTools)
{
    setClaudeScenario("fresh");
    // The store's clock stands still unless the test moves it; it starts at the real time,
    // since both tools stamp their readings with that and the history takes only timely ones.
    // Whole seconds keep every sum below exact.
    auto time = std::make_shared<double>(std::floor(Date::now().secondsSince1970()));
    Services services = Services::standard();
    services.clock = [time] { return Date(*time); };
    // The test starts every query itself.
    services.fullRefreshInterval = services.claudeInterval = services.newsInterval = std::chrono::hours(1);
    services.fetchNews
        = [](Services::NewsCallback done) { QTimer::singleShot(0, [done] { done(ResetNewsError::unavailable()); }); };
    store = std::make_unique<KavelinStore>(false, services);
    KavelinStore &s = *store;

    // Construction refreshed both providers once.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return s.codex().updatedAt && !s.claude().isLoading; }, 60000));
    ASSERT_EQ(s.codex().windows.size(), 2);
    EXPECT_EQ(s.codex().windows[0].id, QStringLiteral("codex.primary"));
    EXPECT_EQ(s.codex().windows[0].usedPercent, 42.5);
    EXPECT_EQ(s.codex().resetCreditCount, 2);
    ASSERT_EQ(s.claude().windows.size(), 2);
    EXPECT_EQ(s.claude().windows[0].usedPercent, 37.5);

    // Then Claude Code refuses three times and recovers: each wait is read from the
    // schedule, and a query one second early starts nothing.
    const auto nextFetchIn
        = [&] { return s.claudeRefreshDiagnosticSnapshot().value("nextFetchAt").toDouble() - *time; };
    struct Step
    {
        const char *name;
        const char *scenario;
        const char *lastError;
        double waitAfter;
    } steps[] = {
        {"first refusal", "init-rate-limit", "rateLimited", 300},
        {"second refusal", "init-rate-limit", "rateLimited", 600},
        {"third refusal", "init-rate-limit", "rateLimited", 1200},
        {"recovery", "fresh", "", 65},
    };
    double wait = nextFetchIn();
    EXPECT_EQ(wait, 65.0);
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        setClaudeScenario(step.scenario);
        *time += wait - 1;
        s.refreshClaude(false);
        EXPECT_FALSE(s.claude().isLoading);
        *time += 1;
        s.refreshClaude(false);
        ASSERT_TRUE(s.claude().isLoading);
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !s.claude().isLoading; }, 60000));
        EXPECT_EQ(s.claudeRefreshDiagnosticSnapshot().value("lastError").toString(), QString(step.lastError));
        wait = nextFetchIn();
        EXPECT_EQ(wait, step.waitAfter);
    }
    EXPECT_EQ(s.claudeRefreshDiagnosticSnapshot().value("retryDelaySeconds").toDouble(), 300.0);
    EXPECT_FALSE(s.claudeRefreshDiagnosticSnapshot().value("isRateLimited").toBool());

    // Stopping writes the pending history: both providers' windows are on disk.
    s.stop();
    BackgroundTask::waitForAll(std::chrono::seconds(60));
    QCoreApplication::processEvents();
    QByteArray recorded;
    QDirIterator files(KavelinStore::dataDirectory() + "/History", {"usage-*.jsonl"}, QDir::Files);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        recorded += file.readAll();
    }
    for (const char *expected : {"\"codex.primary\"", "\"codex.secondary\"", "\"five_hour\"", "\"seven_day\""})
        EXPECT_TRUE(recorded.contains(expected)) << expected << "\n" << recorded.toStdString();

    // Every child ran to its end and was reaped.
    EXPECT_TRUE(TestSupport::processEventsUntil([] { return childProcesses().isEmpty(); }, 10000))
        << childProcesses().join(u' ').toStdString();
}

TEST_F(KavelinStoreEndToEndTest, StatusLineModeWithTheRealInstallerAndBridge)
{
    store = std::make_unique<KavelinStore>(false, Services::standard());
    KavelinStore &s = *store;
    s.useClaudeStatusLine(true);
    EXPECT_FALSE(s.claudeConnected());

    s.connectClaude();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !s.isConnectingClaude(); }, 60000));
    EXPECT_EQ(s.setupMessage(), ClaudeConnection::connectedMessage());
    EXPECT_TRUE(s.claudeConnected());
    ASSERT_TRUE(QFile::exists(home.filePath(".claude/kavelin/bridge.py")));

    // Claude Code runs the installed status-line command with its reply on standard input.
    QFile settingsFile(home.filePath(".claude/settings.json"));
    ASSERT_TRUE(settingsFile.open(QIODevice::ReadOnly));
    const QString command = QJsonDocument::fromJson(settingsFile.readAll())
                                .object()
                                .value("statusLine")
                                .toObject()
                                .value("command")
                                .toString();
    ASSERT_FALSE(command.isEmpty());
    const double resetsAt = Date::now().secondsSince1970() + 3600;
    const QByteArray sample
        = QStringLiteral(
              R"({"session_id":"e2e","rate_limits":{"five_hour":{"used_percentage":41,"resets_at":%1},"seven_day":{"used_percentage":7,"resets_at":%2}}})")
              .arg(resetsAt, 0, 'f', 0)
              .arg(resetsAt + 86400, 0, 'f', 0)
              .toUtf8();
    const TestSupport::RunResult bridge = TestSupport::run("/bin/sh", {"-c", command}, {}, sample, 30000);
    ASSERT_EQ(bridge.exitCode, 0) << bridge.standardError.toStdString();
    ASSERT_TRUE(QFile::exists(KavelinStore::dataDirectory() + "/claude-quota.json"));

    s.readClaude();
    ASSERT_EQ(s.claude().windows.size(), 2);
    EXPECT_EQ(s.claude().windows[0].id, QStringLiteral("five_hour"));
    EXPECT_EQ(s.claude().windows[0].usedPercent, 41);
    EXPECT_EQ(s.claude().windows[1].usedPercent, 7);

    s.checkClaudeConnection();
    EXPECT_TRUE(s.claudeConnected());
    ASSERT_TRUE(QFile::remove(home.filePath(".claude/kavelin/bridge.py")));
    s.refreshNow(true);
    EXPECT_FALSE(s.claudeConnected());

    s.stop();
    BackgroundTask::waitForAll(std::chrono::seconds(60));
    EXPECT_TRUE(TestSupport::processEventsUntil([] { return childProcesses().isEmpty(); }, 10000));
}

} // namespace
