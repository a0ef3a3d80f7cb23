// Construction, demo data, timers, clock flags, stop and the diagnostics
// snapshot of the store.

#include "store/KavelinStore.h"
#include "history/UsageHistoryStore.h"
#include "platform/Settings.h"
#include "store/KavelinStoreFixture.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <poll.h>

using namespace StoreTesting;

namespace {

// Records each clock call in order, so a test can check both the sequence and that nothing was
// called at all. It is a QObject as well as a sink, and the clock-flag test destroys one while the
// store still has it registered.
class FakeClockSink final : public QObject, public QuotaClockSink
{
public:
    void setStoppedInput() override { calls.append(QStringLiteral("stoppedInput")); }
    void restart() override { calls.append(QStringLiteral("restart")); }
    QStringList calls;
};

// Builds the window the demo is expected to show. Fields not set here keep their defaults, so the
// equality check also requires the demo to leave them that way.
QuotaWindow demoWindowFor(const char *id, const char *name, double used, Date resetsAt, double duration)
{
    QuotaWindow window;
    window.id = QString::fromUtf8(id);
    window.name = QString::fromUtf8(name);
    window.usedPercent = used;
    window.resetsAt = resetsAt;
    window.durationSeconds = duration;
    return window;
}

// Only the store's direct children count, listed in the order they were created. Timers owned by
// child objects are left out, and the expected name list also pins the creation order.
QList<QTimer *> storeTimers(const KavelinStore &store)
{
    return store.findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
}

using KavelinStoreTest = StoreFixture;

// Holding both reads keeps them in flight, so the loading texts set at construction can be checked
// before any answer replaces them.
TEST_F(KavelinStoreTest, ConstructionStartsActivityReadsAndTimersInOrder)
{
    codex->hold();
    claudeRead->hold();
    KavelinStore &s = makeStore();

    EXPECT_EQ(log->value(0), QStringLiteral("activity.start"));
    EXPECT_TRUE(s.codex().isLoading);
    EXPECT_EQ(s.codex().name, QStringLiteral("Codex"));
    EXPECT_EQ(s.codex().message, QStringLiteral("正在读取额度…"));
    EXPECT_TRUE(s.claude().isLoading);
    EXPECT_EQ(s.claude().name, QStringLiteral("Claude · 实时"));
    EXPECT_EQ(s.claude().message, QStringLiteral("正在通过官方 Claude Code 查询额度"));
    EXPECT_TRUE(s.resetNews().isLoading);
    EXPECT_FALSE(s.resetNews().headline);
    EXPECT_EQ(s.resetNews().message, QStringLiteral("正在读取公共重置信息…"));
    ASSERT_TRUE(s.resetNews().sourceURL);
    EXPECT_EQ(s.resetNews().sourceURL->path(), QStringLiteral("/zh-CN"));
    EXPECT_EQ(website->fetches, 1);
    // The reads start off the main thread, so events are processed until each fake has been called
    // once.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return codex->calls() == 1 && claudeRead->calls() == 1; }));

    QStringList names;
    for (QTimer *timer : storeTimers(s)) {
        names.append(timer->objectName());
        EXPECT_TRUE(timer->isActive());
        EXPECT_FALSE(timer->isSingleShot());
    }
    EXPECT_EQ(names, (QStringList {"codexTimer", "claudeTimer", "newsTimer"}));

    const QJsonObject diagnostics = s.claudeRefreshDiagnosticSnapshot();
    EXPECT_TRUE(diagnostics.value("inFlight").toBool());
    EXPECT_EQ(diagnostics.value("lastFetchStartedAt").toDouble(), startTime);
    // The next Claude fetch is planned 65 seconds after the first one starts: with a startTime of
    // 1000 it is 1065.
    EXPECT_EQ(diagnostics.value("nextFetchAt").toDouble(), startTime + 65);
}

TEST_F(KavelinStoreTest, DemoShowsTheSampleDataAndStartsNothing)
{
    KavelinStore &s = makeStore(true);
    const Date t = now();
    const auto expectWindows = [&](const ProviderState &state, const QString &name, double fiveUsed, double fiveIn,
                                   double weekUsed, double weekIn) {
        EXPECT_EQ(state.name, name);
        ASSERT_EQ(state.windows.size(), 2);
        // Each reset lies a fixed offset after the demo's present. For example, Codex's five-hour
        // window is 32 percent used and resets 7560 seconds (2 h 6 min) after t.
        EXPECT_EQ(state.windows[0], demoWindowFor("five", "5小时额度", fiveUsed, t.addingSeconds(fiveIn), 18000));
        EXPECT_EQ(state.windows[1], demoWindowFor("week", "每周额度", weekUsed, t.addingSeconds(weekIn), 604800));
        EXPECT_EQ(state.updatedAt, t);
        EXPECT_FALSE(state.message);
        EXPECT_FALSE(state.isLoading);
        EXPECT_FALSE(state.resetCreditCount);
    };
    expectWindows(s.codex(), QStringLiteral("Codex · 演示"), 32, 7560, 61, 208800);
    expectWindows(s.claude(), QStringLiteral("Claude Code · 演示"), 48, 11820, 23, 396000);
    EXPECT_EQ(s.resetNews().headline, QStringLiteral("演示：公共重置信息"));
    EXPECT_EQ(s.resetNews().detail, QStringLiteral("公共消息与账户额度分别展示"));
    EXPECT_EQ(s.resetNews().updatedAt, t);
    EXPECT_FALSE(s.resetNews().message);

    // Nothing refreshes, connects or switches in demo mode.
    s.refreshNow(true);
    s.useClaudeStatusLine(true);
    s.connectClaude();
    // Ten thousand seconds pass on the fixture's clock, but the demo store made no timers, so
    // nothing becomes due and the second refresh must still do nothing.
    advance(10000);
    s.refreshNow(true);
    settle();
    EXPECT_EQ(codex->calls(), 0);
    EXPECT_EQ(claudeRead->calls(), 0);
    EXPECT_EQ(installer->calls(), 0);
    EXPECT_EQ(website->fetches, 0);
    EXPECT_FALSE(s.claudeUsesStatusLine());
    EXPECT_TRUE(storeTimers(s).isEmpty());
    EXPECT_TRUE(log->isEmpty());

    // Logging in still works: it only opens a script.
    s.loginClaude();
    settle();
    EXPECT_EQ(log->value(0), QStringLiteral("open ") + loginScript);

    s.stop();
    EXPECT_EQ(log->last(), QStringLiteral("activity.stop"));
}

// A demo store never starts a query, so the snapshot shows the starting state: both times at the
// distant past, a 300-second retry delay and no error.
TEST_F(KavelinStoreTest, DiagnosticsBeforeTheFirstQuery)
{
    KavelinStore &s = makeStore(true);
    const QJsonObject diagnostics = s.claudeRefreshDiagnosticSnapshot();
    EXPECT_EQ(diagnostics.value("inFlight"), QJsonValue(false));
    EXPECT_EQ(diagnostics.value("isRateLimited"), QJsonValue(false));
    EXPECT_EQ(diagnostics.value("nextFetchAt").toDouble(), Date::distantPast().secondsSince1970());
    EXPECT_EQ(diagnostics.value("lastFetchStartedAt").toDouble(), Date::distantPast().secondsSince1970());
    EXPECT_EQ(diagnostics.value("retryDelaySeconds").toDouble(), 300.0);
    EXPECT_TRUE(diagnostics.value("lastError").isNull());
    // Six keys in all: adding a key to the snapshot means updating this count.
    EXPECT_EQ(diagnostics.size(), 6);
}

TEST_F(KavelinStoreTest, SettingsAreReadAtConstruction)
{
    {
        KavelinStore &s = makeStore(true);
        EXPECT_FALSE(s.compact());
        EXPECT_FALSE(s.claudeUsesStatusLine());
    }
    {
        // The settings are written in their own block, so the handle is released before the next
        // store reads them at construction.
        const auto settings = Settings::open();
        settings->setValue("compact", true);
        settings->setValue("claudeUsesStatusLine", true);
    }
    KavelinStore &s = makeStore(true);
    EXPECT_TRUE(s.compact());
    EXPECT_TRUE(s.claudeUsesStatusLine());
}

TEST_F(KavelinStoreTest, TurningAClockFlagOffStopsThatClockEachTime)
{
    KavelinStore &s = makeStore(true);
    s.setQuotaClockEnabled(false); // no clock registered yet: nothing to do
    auto quota = std::make_unique<FakeClockSink>();
    FakeClockSink edge;
    s.setQuotaLocalClock(quota.get());
    s.setEdgeLocalClock(&edge);

    int quotaSignals = 0;
    // Connected after the first call, so only the calls below are counted.
    QObject::connect(&s, &KavelinStore::quotaClockEnabledChanged, [&] { ++quotaSignals; });
    s.setQuotaClockEnabled(true);
    EXPECT_TRUE(quota->calls.isEmpty());
    s.setQuotaClockEnabled(false);
    s.setQuotaClockEnabled(false);
    // Each call that turns the flag off reaches the clock, even when it was already off: two such
    // calls give two stoppedInput-restart pairs, while turning it on calls nothing.
    EXPECT_EQ(quota->calls, (QStringList {"stoppedInput", "restart", "stoppedInput", "restart"}));
    // The signal fires only on real changes, false to true and then true to false; the repeated
    // false adds none.
    EXPECT_EQ(quotaSignals, 2);
    EXPECT_TRUE(edge.calls.isEmpty());

    s.setEdgeClockEnabled(false);
    EXPECT_EQ(edge.calls, (QStringList {"stoppedInput", "restart"}));

    // The store does not keep a view's clock alive.
    quota.reset();
    // The sink is destroyed, so this call must not reach it; the test passes by not crashing.
    s.setQuotaClockEnabled(false);
}

TEST_F(KavelinStoreTest, StopTwiceStopsTheOwnedStoresTwiceAndTheTimersOnce)
{
    KavelinStore &s = makeStore();
    // Settling first lets construction's reads finish, and clearing the log leaves only what stop
    // writes.
    settle();
    log->clear();
    s.stop();
    EXPECT_TRUE(storeTimers(s).isEmpty());
    // The timers are already gone, yet the second stop logs activity.stop again.
    s.stop();
    EXPECT_EQ(*log, (QStringList {"activity.stop", "activity.stop"}));
}

TEST_F(KavelinStoreTest, PublishesOnlyRealChanges)
{
    KavelinStore &s = makeStore(true);
    int compactSignals = 0;
    QObject::connect(&s, &KavelinStore::compactChanged, [&] { ++compactSignals; });
    // A demo store on default settings starts with compact off, so this call changes nothing; of
    // the three calls, only the first true publishes.
    s.setCompact(false);
    s.setCompact(true);
    s.setCompact(true);
    EXPECT_EQ(compactSignals, 1);
}

TEST(KavelinStoreDataDirectory, FollowsTheEnvironmentWithoutCreatingAnything)
{
    TestSupport::TemporaryHome home;
    const QString xdgDefault = home.filePath(QStringLiteral(".local/share/Kavelin"));
    const struct
    {
        const char *name;
        std::optional<QByteArray> kavelinData;
        std::optional<QByteArray> xdgData;
        QString expected;
    } cases[] = {
        {"neither set", std::nullopt, std::nullopt, xdgDefault},
        {"both empty count as unset", QByteArray(""), QByteArray(""), xdgDefault},
        {"the user's data folder", std::nullopt, QByteArray("/srv/data home"),
         QStringLiteral("/srv/data home/Kavelin")},
        {"a relative data folder is ignored", std::nullopt, QByteArray("data"), xdgDefault},
        {"KAVELIN_DATA_DIR comes first", QByteArray("/srv/kavelin data"), QByteArray("/srv/data home"),
         QStringLiteral("/srv/kavelin data")},
    };
    // Each case gives both variables its values for this iteration only, so cases do not leak into
    // each other. An empty or relative value falls back to the home default, and KAVELIN_DATA_DIR
    // is taken as it is, without the Kavelin suffix the XDG folder gets.
    for (const auto &c : cases) {
        const TestSupport::ScopedEnvironment kavelinData("KAVELIN_DATA_DIR", c.kavelinData);
        const TestSupport::ScopedEnvironment xdgData("XDG_DATA_HOME", c.xdgData);
        EXPECT_EQ(KavelinStore::dataDirectory(), c.expected) << c.name;
        EXPECT_FALSE(QFileInfo::exists(KavelinStore::dataDirectory())) << c.name;
    }
}

} // namespace

TEST_F(KavelinStoreTest, ReadsRunOnThreadsOfTheirOwnSoNothingWaitsForASilentTool)
{
    // One pool thread, as on a machine with one core.
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    // With one pool thread, a held read occupying the global pool would block the chart query, so
    // the query answering shows that the reads run elsewhere.
    pool->setMaxThreadCount(1);
    codex->hold();
    claudeRead->hold();
    KavelinStore &s = makeStore();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return codex->calls() == 1 && claudeRead->calls() == 1; }));

    // A chart query is answered while both tools stay silent.
    s.history().refresh(now().addingSeconds(-3600), now(), std::nullopt);
    EXPECT_TRUE(TestSupport::processEventsUntil([&] { return !s.history().isLoading(); }, 10000));
    // Codex answers while Claude still does not.
    codex->release();
    EXPECT_TRUE(TestSupport::processEventsUntil([&] { return s.codex().updatedAt.has_value(); }, 10000));
    // Claude's read is still held, so its loading flag stays set after Codex answers.
    EXPECT_TRUE(s.claude().isLoading);
    claudeRead->release();
    EXPECT_TRUE(TestSupport::processEventsUntil([&] { return !s.claude().isLoading; }, 10000));
    pool->setMaxThreadCount(threads);
}

TEST_F(KavelinStoreTest, StoppingEndsTheReadsInFlightAndStartsNoOther)
{
    // The counter is shared so that the lambdas copied into the services, which run on other
    // threads, all count into one atomic.
    auto starts = std::make_shared<std::atomic<int>>(0);
    // Stands for a tool that never answers: only the store's switch ends it.
    const auto untilCancelled = [starts](const Cancellation &cancellation) {
        ++*starts;
        // The poll returns once the cancellation descriptor is readable, or after 60 seconds at
        // worst.
        pollfd cancelled = {cancellation.descriptor(), POLLIN, 0};
        ::poll(&cancelled, 1, 60000);
    };
    Services custom = services();
    custom.readCodex = [untilCancelled](const Cancellation &cancellation) -> Services::CodexOutcome {
        untilCancelled(cancellation);
        return ProbeError(ProbeError::serviceUnavailable);
    };
    custom.readClaudeUsage = [untilCancelled](const Cancellation &cancellation) -> Services::ClaudeOutcome {
        untilCancelled(cancellation);
        return ClaudeUsageError(ClaudeUsageError::unavailable);
    };
    custom.runBridgeInstaller = [untilCancelled](const QString &, const Cancellation &cancellation) {
        untilCancelled(cancellation);
        return std::optional<QString>(QStringLiteral("unfinished"));
    };
    store = std::make_unique<KavelinStore>(false, custom);
    KavelinStore &s = *store;
    s.connectClaude();
    // Three starts: the Codex read, the Claude usage read and the bridge installer started by
    // connectClaude.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return *starts == 3; }));

    s.stop();
    // Waits for the cancelled tasks to return; processing events then delivers their queued
    // outcomes, which the store drops.
    EXPECT_TRUE(BackgroundTask::waitForAll(std::chrono::seconds(30)));
    QCoreApplication::processEvents();
    // What the ended reads said is about their ending: dropped.
    EXPECT_EQ(s.codex().message, QStringLiteral("正在读取额度…"));
    EXPECT_EQ(s.claude().message, QStringLiteral("正在通过官方 Claude Code 查询额度"));
    EXPECT_FALSE(s.setupMessage());

    // An hour later, every entry point is tried once more. The start count stays at 3, and the
    // website count stays at the single fetch made by the constructor.
    advance(3600);
    s.refreshNow(true);
    s.refreshClaude(true);
    s.connectClaude();
    s.refreshNews();
    EXPECT_TRUE(BackgroundTask::waitForAll(std::chrono::seconds(30)));
    EXPECT_EQ(*starts, 3);
    EXPECT_EQ(website->fetches, 1);
}

TEST_F(KavelinStoreTest, TheHistoryRunsOnTheStoresClock)
{
    KavelinStore &s = makeStore();
    // The history's live time comes from the fixture's clock, not the system's.
    EXPECT_EQ(s.history().liveNow(), now());
    advance(120);
    ASSERT_TRUE(s.history().timer());
    // Emitting timeout by name runs the history's tick at once, after which its live time has
    // moved by the same 120 seconds.
    QMetaObject::invokeMethod(const_cast<QTimer *>(s.history().timer()), "timeout");
    EXPECT_EQ(s.history().liveNow(), now());
}
