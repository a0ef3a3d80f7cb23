// The store against the fake Codex and Claude Code tools with a fast clock:
// each refresh, each back-off and the history it leaves; then the status-line
// mode with the real installer and bridge in a temporary home.

#include "history/UsageHistoryStore.h"
#include "store/KavelinStore.h"
#include "store/KavelinStoreFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QTimer>
#include <signal.h>

using namespace StoreTesting;

namespace {

// Scaled time: `speed` seconds of store time pass per real second.
constexpr double speed = 200.0;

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
        QThreadPool::globalInstance()->waitForDone();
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

struct ClaudeQuery
{
    double startedAt = 0;
    double endedAt = 0;
    QString lastError;
    double waitAfter = 0; // nextFetchAt minus the end
};

TEST_F(KavelinStoreEndToEndTest, RefreshesBacksOffAndRecordsAgainstTheFakeTools)
{
    setClaudeScenario("fresh");
    QElapsedTimer elapsed;
    elapsed.start();
    const double origin = Date::now().secondsSince1970();
    // Real time until the first Claude reading is in (Claude Code stamps its readings with the
    // real time, and the history takes only timely ones), fast from then on.
    auto acceleratedSince = std::make_shared<double>(-1);
    Services services = Services::standard();
    services.clock = [elapsed, origin, acceleratedSince] {
        const double real = static_cast<double>(elapsed.nsecsElapsed()) / 1e9;
        const double fast = *acceleratedSince < 0 ? 0.0 : (real - *acceleratedSince) * (speed - 1);
        return Date(origin + real + fast);
    };
    const auto scaled
        = [](double seconds) { return std::chrono::milliseconds(static_cast<int>(seconds * 1000 / speed)); };
    services.fullRefreshInterval = scaled(60);
    services.claudeInterval = scaled(2);
    services.newsInterval = scaled(60);
    auto newsFetches = std::make_shared<int>(0);
    services.fetchNews = [newsFetches, acceleratedSince](Services::NewsCallback done) {
        if (*acceleratedSince >= 0)
            ++*newsFetches;
        QTimer::singleShot(0, [done] { done(ResetNewsError::unavailable()); });
    };
    store = std::make_unique<KavelinStore>(false, services);
    KavelinStore &s = *store;

    std::vector<ClaudeQuery> queries;
    bool wasLoading = s.claude().isLoading;
    if (wasLoading)
        queries.push_back({origin, 0, {}, 0});
    QObject::connect(&s, &KavelinStore::claudeChanged, [&] {
        const double t = services.clock().secondsSince1970();
        if (s.claude().isLoading && !wasLoading) {
            queries.push_back({t, 0, {}, 0});
        } else if (!s.claude().isLoading && wasLoading) {
            const size_t index = queries.size() - 1;
            const QJsonObject diagnostics = s.claudeRefreshDiagnosticSnapshot();
            queries[index].endedAt = t;
            queries[index].lastError = diagnostics.value("lastError").toString();
            queries[index].waitAfter = diagnostics.value("nextFetchAt").toDouble() - t;
            // A failure's back-off is set just after the state is published: look again once it is applied
            // (no query can start before then, since the wait lies ahead).
            if (!queries[index].lastError.isEmpty()) {
                QMetaObject::invokeMethod(
                    &s,
                    [&, index] {
                        queries[index].waitAfter = s.claudeRefreshDiagnosticSnapshot().value("nextFetchAt").toDouble()
                            - queries[index].endedAt;
                    },
                    Qt::QueuedConnection);
            }
            // After the first success Claude Code starts refusing; after three refusals it recovers.
            if (index == 0) {
                *acceleratedSince = static_cast<double>(elapsed.nsecsElapsed()) / 1e9;
                setClaudeScenario("init-rate-limit");
            }
            if (index == 3)
                setClaudeScenario("fresh");
        }
        wasLoading = s.claude().isLoading;
    });
    int codexReadings = 0;
    std::optional<Date> lastCodexUpdate;
    QObject::connect(&s, &KavelinStore::codexChanged, [&] {
        if (s.codex().updatedAt != lastCodexUpdate && *acceleratedSince >= 0)
            ++codexReadings;
        lastCodexUpdate = s.codex().updatedAt;
    });

    const auto table = [&] {
        QString text;
        for (const ClaudeQuery &q : queries)
            text += QStringLiteral("query %1..%2 %3 wait %4\n")
                        .arg(q.startedAt - origin)
                        .arg(q.endedAt - origin)
                        .arg(q.lastError)
                        .arg(q.waitAfter);
        return text.toStdString();
    };
    ASSERT_TRUE(waitUntil([&] { return queries.size() >= 6 && queries[5].endedAt > 0; }, 200000)) << table();
    SCOPED_TRACE(table());
    // The fast part of the run, over which the minute schedules are counted.
    const double runSeconds = services.clock().timeIntervalSince(Date(origin + *acceleratedSince));

    // Success, three refusals with doubling waits, success (the delay starts over), success.
    const QStringList errors = {"", "rateLimited", "rateLimited", "rateLimited", "", ""};
    const double waits[] = {65, 300, 600, 1200, 65, 65};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(queries[i].lastError, errors.value(static_cast<int>(i))) << i;
        if (errors.value(static_cast<int>(i)).isEmpty())
            EXPECT_NEAR(queries[i].startedAt + 65 - queries[i].endedAt, queries[i].waitAfter, 5.0) << i;
        else
            EXPECT_NEAR(queries[i].waitAfter, waits[i], 5.0) << i;
        if (i > 0) {
            const double expectedStart = errors.value(static_cast<int>(i - 1)).isEmpty()
                ? std::max(queries[i - 1].startedAt + 65, queries[i - 1].endedAt)
                : queries[i - 1].endedAt + waits[i - 1];
            // Started by the first 2 s tick at or after its time, allowing for a slow machine.
            EXPECT_GE(queries[i].startedAt, expectedStart - 5) << i;
            EXPECT_LE(queries[i].startedAt, expectedStart + 60) << i;
        }
    }
    EXPECT_EQ(s.claudeRefreshDiagnosticSnapshot().value("retryDelaySeconds").toDouble(), 300.0);
    EXPECT_FALSE(s.claudeRefreshDiagnosticSnapshot().value("isRateLimited").toBool());
    ASSERT_EQ(s.claude().windows.size(), 2);
    EXPECT_EQ(s.claude().windows[0].usedPercent, 37.5);

    // Codex: a reading about every minute of store time (a tick during a slow read starts none).
    EXPECT_GE(codexReadings, static_cast<int>(runSeconds / 180));
    EXPECT_LE(codexReadings, static_cast<int>(runSeconds / 60) + 2);
    ASSERT_EQ(s.codex().windows.size(), 2);
    EXPECT_EQ(s.codex().windows[0].id, QStringLiteral("codex.primary"));
    EXPECT_EQ(s.codex().resetCreditCount, 2);
    // Timer and full refresh both ask every minute; a call a hair early waits for the next one.
    EXPECT_GE(*newsFetches, static_cast<int>(runSeconds / 120) - 1);
    EXPECT_LE(*newsFetches, static_cast<int>(runSeconds / 60) + 2);

    // Stopping writes the pending history: both providers' windows are on disk.
    s.stop();
    QThreadPool::globalInstance()->waitForDone();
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
    EXPECT_TRUE(waitUntil([] { return childProcesses().isEmpty(); }, 10000))
        << childProcesses().join(u' ').toStdString();
}

TEST_F(KavelinStoreEndToEndTest, StatusLineModeWithTheRealInstallerAndBridge)
{
    store = std::make_unique<KavelinStore>(false, Services::standard());
    KavelinStore &s = *store;
    s.useClaudeStatusLine(true);
    EXPECT_FALSE(s.claudeConnected());

    s.connectClaude();
    ASSERT_TRUE(waitUntil([&] { return !s.isConnectingClaude(); }, 60000));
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
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(waitUntil([] { return childProcesses().isEmpty(); }, 10000));
}

} // namespace
