// The full refresh and the Codex read: one read at a time, what a success and
// a failure publish, and the order in which history and activity hear of it.

#include "store/KavelinStoreFixture.h"

using namespace StoreTesting;

namespace {

using KavelinStoreCodexTest = StoreFixture;

// A full refresh while the Codex read is still running must start no second read, yet still query
// Claude and fetch news.
TEST_F(KavelinStoreCodexTest, ASecondRefreshDuringAReadStartsNoReadButRefreshesClaudeAndNews)
{
    // Holding the fake keeps the read that construction starts in flight for the whole test.
    codex->hold();
    KavelinStore &s = makeStore();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return codex->calls() == 1 && !s.claude().isLoading; }));
    ASSERT_EQ(website->fetches, 1);
    // Failing the news fetch from construction lets it finish, so the forced refresh can start a
    // second one and the count goes from 1 to 2.
    website->answer(ResetNewsError::unavailable());
    int codexSignals = 0;
    QObject::connect(&s, &KavelinStore::codexChanged, [&] { ++codexSignals; });

    advance(61);
    // 61 s after the first Claude query, well past its 5 s spacing, so this forced refresh starts
    // a second Claude query.
    s.refreshNow(true);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return claudeRead->calls() == 2; }));
    EXPECT_EQ(website->fetches, 2);
    EXPECT_EQ(codexSignals, 0);
    // The sleep and one event pass give any second Codex read a chance to be counted before the
    // count is checked.
    QThread::msleep(50);
    QCoreApplication::processEvents();
    EXPECT_EQ(codex->calls(), 1);

    codex->release();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !s.codex().isLoading; }));
    // Still 1 after the release: the refresh made during the read was not queued to run
    // afterwards.
    EXPECT_EQ(codex->calls(), 1);
}

TEST_F(KavelinStoreCodexTest, SuccessGoesToHistoryBeforeActivity)
{
    codex->hold();
    KavelinStore &s = makeStore();
    *witness = [&] {
        return historyHolds(ProviderBrand::codex, s.codex()) ? QStringLiteral("after history")
                                                             : QStringLiteral("before history");
    };
    // Clearing drops what construction logged, so only the released read's activity entry is
    // checked.
    log->clear();
    // Advancing before the release shows that updatedAt is stamped when the read completes: now()
    // is startTime + 2, not startTime.
    advance(2);
    codex->release();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !s.codex().isLoading; }));
    EXPECT_TRUE(log->contains(QStringLiteral("activity.codex after history"))) << log->join(u'|').toStdString();
    EXPECT_EQ(s.codex().windows, codexSnapshot(10, Date(startTime + 9000)).windows);
    EXPECT_EQ(s.codex().updatedAt, now());
    EXPECT_EQ(s.codex().resetCreditCount, 2);
    // An empty optional: a reading with windows and no refill has no status line.
    EXPECT_FALSE(s.codex().message);
    EXPECT_EQ(s.codex().name, QStringLiteral("Codex"));
}

TEST_F(KavelinStoreCodexTest, AReadingIsPublishedOnceWithItsOwnStatusLine)
{
    codex->hold();
    KavelinStore &s = makeStore();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return codex->calls() == 1; }));
    ASSERT_TRUE(s.codex().isLoading);
    QList<ProviderState> published;
    // Connected after the loading state was set, so the single signal counted is the completed
    // read's.
    QObject::connect(&s, &KavelinStore::codexChanged, [&] { published.append(s.codex()); });

    advance(2);
    codex->release();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !s.codex().isLoading; }));
    ASSERT_EQ(published.size(), 1);
    EXPECT_FALSE(published.first().message) << published.first().message->toStdString();
    EXPECT_EQ(published.first().updatedAt, now());
}

TEST_F(KavelinStoreCodexTest, FailuresKeepTheLastReadingAndShowTheirText)
{
    KavelinStore &s = makeStore();
    // Wait for a first success so there is a reading for the failures to keep.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return s.codex().updatedAt.has_value(); }));
    const ProviderState before = s.codex();

    struct Case
    {
        const char *name;
        ProbeError error;
        const char *message;
    };
    const Case cases[] = {
        {"no tool", ProbeError::executableMissing, "未找到 Codex · 请先安装并登录"},
        {"timed out", ProbeError::timedOut, "同步超时 · 将自动重试"},
        {"service unavailable", ProbeError::serviceUnavailable, "暂时无法读取额度 · 请检查网络与 Codex 登录"},
        {"invalid answer", ProbeError::invalidResponse, "当前 Codex 未返回可用额度"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        codex->script({c.error});
        log->clear();
        // Each pass runs a Codex read without moving the clock; the unforced refresh is enough.
        s.refreshNow(false);
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !s.codex().isLoading; }));
        EXPECT_EQ(s.codex().message, QString::fromUtf8(c.message));
        EXPECT_EQ(s.codex().windows, before.windows);
        EXPECT_EQ(s.codex().updatedAt, before.updatedAt);
        EXPECT_EQ(s.codex().resetCreditCount, before.resetCreditCount);
        EXPECT_TRUE(log->contains(QStringLiteral("activity.codexFailure")));
        // Entries match whole, so this confirms no success entry sits beside the failure one.
        EXPECT_FALSE(log->contains(QStringLiteral("activity.codex")));
    }
}

TEST_F(KavelinStoreCodexTest, AnyOtherThrownErrorCountsAsServiceUnavailable)
{
    // The counter lives in a shared pointer so the lambda copied into Services keeps it alive.
    std::shared_ptr<int> reads = std::make_shared<int>(0);
    Services custom = services();
    custom.readCodex = [reads](const Cancellation &) -> Services::CodexOutcome {
        ++*reads;
        // A plain exception, not a ProbeError, reaching the store's catch-all.
        throw std::runtime_error("pipe broke");
    };
    // Built directly rather than through makeStore, so the custom services take effect.
    store = std::make_unique<KavelinStore>(false, custom);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !store->codex().isLoading; }));
    EXPECT_EQ(store->codex().message, QStringLiteral("暂时无法读取额度 · 请检查网络与 Codex 登录"));
}

TEST_F(KavelinStoreCodexTest, StatusLinesForNoWindowsAndForARefill)
{
    const Date resetsAt(startTime + 9000);
    // Two readings with the same reset: 80 % used, then 5 %.
    codex->script({codexSnapshot(80, resetsAt), codexSnapshot(5, resetsAt)});
    KavelinStore &s = makeStore();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return s.codex().updatedAt.has_value(); }));
    EXPECT_FALSE(s.codex().message);

    // Use fell from 80 % to 5 % long before the reset: a refill, noticed at once.
    advance(600);
    s.refreshNow(false);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return s.codex().updatedAt == now(); }));
    ASSERT_TRUE(s.codex().message);
    EXPECT_TRUE(s.codex().message->startsWith(QStringLiteral("已观察到额度回补 · ")))
        << s.codex().message->toStdString();
    const QString notice = *s.codex().message;

    // The notice comes back after a failure, while the refill is less than a day old ...
    codex->script({ProbeError::timedOut, codexSnapshot(5, resetsAt)});
    advance(3600);
    s.refreshNow(false);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !s.codex().isLoading; }));
    EXPECT_EQ(s.codex().message, QStringLiteral("同步超时 · 将自动重试"));
    s.refreshNow(false);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !s.codex().isLoading && s.codex().updatedAt == now(); }));
    EXPECT_EQ(s.codex().message, notice);

    // ... but an answer without windows says so instead, and empties the windows.
    codex->script({CodexAccountSnapshot {}});
    advance(60);
    s.refreshNow(false);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return s.codex().updatedAt == now(); }));
    EXPECT_TRUE(s.codex().windows.isEmpty());
    EXPECT_EQ(s.codex().message, QStringLiteral("账户未返回订阅额度 · 请确认使用 ChatGPT 登录"));

    // A day after the refill the notice is gone.
    codex->script({codexSnapshot(5, Date(startTime + 200000))});
    // The refill was noticed at startTime + 600; this read comes 90060 s after it, more than a
    // day.
    advance(86400);
    s.refreshNow(false);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return s.codex().updatedAt == now(); }));
    EXPECT_FALSE(s.codex().message);
}

TEST_F(KavelinStoreCodexTest, AReadThatOutlivesTheStoreIsDropped)
{
    codex->hold();
    makeStore();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return codex->calls() == 1; }));
    // Destroying the store while the read is held means its answer arrives with no store to take
    // it.
    store.reset();
    codex->release();
    settle();
    // Reaching this line without a crash is the check.
    SUCCEED();
}

} // namespace
