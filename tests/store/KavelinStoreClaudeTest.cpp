// The active Claude query: when it may start, the back-off after refusals and
// sign-in errors, what a failure shows, and the dropping of stale answers.

#include "platform/Settings.h"
#include "platform/SystemEvents.h"
#include "store/KavelinStoreFixture.h"

using namespace StoreTesting;

namespace {

class KavelinStoreClaudeTest : public StoreFixture
{
protected:
    // A store whose first query (from construction) has landed.
    KavelinStore &settledStore()
    {
        KavelinStore &s = makeStore();
        EXPECT_TRUE(TestSupport::processEventsUntil([&] { return claudeRead->calls() == 1 && !s.claude().isLoading; }));
        return s;
    }

    // Runs the timer's unforced call at the current time; true when a query started.
    bool tick(KavelinStore &s)
    {
        const int before = claudeRead->calls();
        s.refreshClaude(false);
        if (!s.claude().isLoading)
            return false;
        EXPECT_TRUE(TestSupport::processEventsUntil(
            [&] { return claudeRead->calls() == before + 1 && !s.claude().isLoading; }));
        return true;
    }

    double nextFetchIn(const KavelinStore &s) const
    {
        return s.claudeRefreshDiagnosticSnapshot().value("nextFetchAt").toDouble() - *time;
    }
};

TEST_F(KavelinStoreClaudeTest, RefusalsBackOffByDoublingUpToAnHour)
{
    claudeRead->script({ClaudeUsageError::rateLimited});
    KavelinStore &s = settledStore();
    const double expected[] = {300, 600, 1200, 2400, 3600, 3600};
    for (size_t i = 0; i < std::size(expected); ++i) {
        if (i > 0) {
            // Neither the timer nor a forced refresh comes early ...
            advance(expected[i - 1] - 1);
            EXPECT_FALSE(tick(s));
            s.refreshNow(true);
            EXPECT_FALSE(s.claude().isLoading);
            // ... and the timer starts the query once the wait is over.
            advance(1);
            ASSERT_TRUE(tick(s)) << i;
        }
        EXPECT_DOUBLE_EQ(nextFetchIn(s), expected[i]) << i;
        EXPECT_EQ(s.claudeRefreshDiagnosticSnapshot().value("isRateLimited"), QJsonValue(true));
        EXPECT_EQ(s.claudeRefreshDiagnosticSnapshot().value("lastError"), QJsonValue("rateLimited"));
    }

    // A success resets the delay; the next refusal waits 300 s again.
    claudeRead->script({claudeReading(20, Date(startTime + 90000)), ClaudeUsageError::serviceRejected});
    advance(3600);
    ASSERT_TRUE(tick(s));
    EXPECT_TRUE(s.claudeRefreshDiagnosticSnapshot().value("lastError").isNull());
    EXPECT_EQ(s.claudeRefreshDiagnosticSnapshot().value("retryDelaySeconds").toDouble(), 300.0);
    EXPECT_DOUBLE_EQ(nextFetchIn(s), 65);
    advance(65);
    ASSERT_TRUE(tick(s));
    EXPECT_DOUBLE_EQ(nextFetchIn(s), 300);
}

TEST_F(KavelinStoreClaudeTest, QueriesAreSpacedFiveSecondsApartEvenWhenForced)
{
    KavelinStore &s = settledStore();
    advance(3);
    s.refreshNow(true);
    EXPECT_FALSE(s.claude().isLoading);
    advance(3);
    s.refreshNow(true);
    ASSERT_TRUE(s.claude().isLoading) << "6 s after the last start, not throttled: forced through";
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !s.claude().isLoading; }));
    EXPECT_EQ(claudeRead->calls(), 2);

    // Unforced, the 65 s rhythm holds.
    advance(60);
    EXPECT_FALSE(tick(s));
    advance(5);
    EXPECT_TRUE(tick(s));
}

TEST_F(KavelinStoreClaudeTest, TicksDuringAQueryStartNothing)
{
    claudeRead->hold();
    KavelinStore &s = makeStore();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return claudeRead->calls() == 1; }));
    for (int i = 0; i < 40; ++i) {
        advance(2);
        s.refreshClaude(i % 2 == 0);
    }
    claudeRead->release();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !s.claude().isLoading; }));
    EXPECT_EQ(claudeRead->calls(), 1);
}

TEST_F(KavelinStoreClaudeTest, FailureTextsAndTheSignInFlag)
{
    claudeRead->script({ClaudeUsageError::signedOut});
    KavelinStore &s = settledStore();
    // No earlier reading: the bare text.
    EXPECT_EQ(s.claude().message, ClaudeUsageError(ClaudeUsageError::signedOut).message());
    EXPECT_TRUE(s.claudeNeedsLogin());
    EXPECT_DOUBLE_EQ(nextFetchIn(s), 300);
    EXPECT_TRUE(log->contains(QStringLiteral("activity.claudeFailure signedOut")));

    // A forced refresh may retry a sign-in error once 5 s have passed.
    const ProviderState reading = claudeReading(33, Date(startTime + 9000));
    claudeRead->script({ClaudeUsageError::timedOut, reading, ClaudeUsageError::unconfirmed});
    advance(6);
    s.refreshNow(true);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return claudeRead->calls() == 2 && !s.claude().isLoading; }));
    EXPECT_TRUE(s.claudeNeedsLogin()) << "a timeout leaves the flag as it was";
    EXPECT_DOUBLE_EQ(nextFetchIn(s), 65) << "no back-off for a timeout";

    advance(65);
    ASSERT_TRUE(tick(s));
    EXPECT_FALSE(s.claudeNeedsLogin());
    EXPECT_EQ(s.claude(), reading);

    // With an earlier reading the text says the old values stay, and they do.
    advance(65);
    ASSERT_TRUE(tick(s));
    EXPECT_EQ(s.claude().message,
              ClaudeUsageError(ClaudeUsageError::unconfirmed).message() + QStringLiteral(" · 保留上次确认值"));
    EXPECT_EQ(s.claude().windows, reading.windows);
    EXPECT_EQ(s.claude().updatedAt, reading.updatedAt);
}

TEST_F(KavelinStoreClaudeTest, ActivityHearsOfAReadingBeforeHistory)
{
    KavelinStore &s = makeStore();
    *witness = [&] {
        return historyHolds(ProviderBrand::claude, s.claude()) ? QStringLiteral("after history")
                                                               : QStringLiteral("before history");
    };
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return claudeRead->calls() == 1 && !s.claude().isLoading; }));
    EXPECT_TRUE(log->contains(QStringLiteral("activity.claude before history"))) << log->join(u'|').toStdString();
    EXPECT_TRUE(historyHolds(ProviderBrand::claude, s.claude()));
}

TEST_F(KavelinStoreClaudeTest, AnAnswerFromBeforeAModeSwitchIsDropped)
{
    claudeRead->hold();
    KavelinStore &s = makeStore();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return claudeRead->calls() == 1; }));
    s.useClaudeStatusLine(true);
    const ProviderState switched = s.claude();
    EXPECT_EQ(switched.name, QStringLiteral("Claude Code"));
    EXPECT_FALSE(switched.isLoading);

    claudeRead->release();
    settle();
    EXPECT_EQ(s.claude().name, QStringLiteral("Claude Code"));
    EXPECT_TRUE(s.claude().windows.isEmpty());
    EXPECT_FALSE(historyHolds(ProviderBrand::claude, claudeReading(20, Date(startTime + 9000))));

    // Back in active mode, an answer of the old generation still counts for nothing.
    claudeRead->hold();
    advance(6);
    s.useClaudeStatusLine(false);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return claudeRead->calls() == 2; }));
    s.useClaudeStatusLine(true);
    s.useClaudeStatusLine(false); // a new generation, but no new query: 5 s have not passed
    EXPECT_EQ(s.claudeRefreshDiagnosticSnapshot().value("inFlight"), QJsonValue(false));
    claudeRead->release();
    settle();
    EXPECT_EQ(s.claude().name, QStringLiteral("Claude · 实时"));
    EXPECT_TRUE(s.claude().windows.isEmpty());
    EXPECT_EQ(claudeRead->calls(), 2);
}

TEST_F(KavelinStoreClaudeTest, StatusLineModeNeverQueries)
{
    Settings::open()->setValue("claudeUsesStatusLine", true);
    KavelinStore &s = makeStore();
    advance(1000);
    s.refreshClaude(true);
    s.refreshNow(true);
    settle();
    EXPECT_EQ(claudeRead->calls(), 0);
}

// The wall clock set back an hour 30 s after a query: once the clock-change
// notice or a wake says so, the refresh button and the timer query again
// within their usual spacing. Set forward, the overdue query starts at once.
TEST_F(KavelinStoreClaudeTest, AClockSetBackHoldsNoQueryOff)
{
    KavelinStore &s = settledStore();
    const auto forced = [&] {
        const int before = claudeRead->calls();
        s.refreshNow(true);
        if (!s.claude().isLoading)
            return false;
        EXPECT_TRUE(TestSupport::processEventsUntil(
            [&] { return claudeRead->calls() == before + 1 && !s.claude().isLoading; }));
        return true;
    };
    advance(30 - 3600);
    SystemEvents::instance().notifyClockChanged();
    advance(4);
    EXPECT_FALSE(forced()) << "still 5 s apart";
    advance(1);
    EXPECT_TRUE(forced()) << "the refresh button";
    EXPECT_DOUBLE_EQ(nextFetchIn(s), 65);

    // Set back once more, noticed on waking: the timer's query follows 65 s on.
    advance(10 - 3600);
    SystemEvents::instance().notifySleepChange(false);
    EXPECT_DOUBLE_EQ(nextFetchIn(s), 65);
    advance(64);
    EXPECT_FALSE(tick(s));
    advance(1);
    EXPECT_TRUE(tick(s));

    advance(3600);
    SystemEvents::instance().notifyClockChanged();
    EXPECT_TRUE(tick(s)) << "set forward: overdue";
}

} // namespace
