// The reset-news schedule: one fetch a minute, none while one runs, the
// throttle wait, and what a failure keeps.

#include "platform/SystemEvents.h"
#include "store/KavelinStoreFixture.h"

using namespace StoreTesting;

namespace {

class KavelinStoreNewsTest : public StoreFixture
{
protected:
    // Builds a successful reading. Every time in it is fixed relative to startTime, and only the
    // headline changes between calls.
    static ResetNewsState news(const char *headline)
    {
        ResetNewsState state;
        state.headline = QString::fromUtf8(headline);
        state.sourceURL = QUrl(QStringLiteral("https://example.invalid/zh-CN"));
        state.updatedAt = Date(startTime - 100);
        state.reference = WebsiteResetReference(Date(startTime - 10), Date(startTime + 3600), Date(startTime),
                                                Date(startTime + 7200), WebsiteResetReference::TargetKind::deadline);
        return state;
    }
};

// Building the store starts the first fetch. refreshNews and refreshNow while that fetch is
// unanswered start none, even 120 seconds later.
TEST_F(KavelinStoreNewsTest, OneFetchAMinuteAndNoneWhileOneRuns)
{
    KavelinStore &s = makeStore();
    ASSERT_EQ(website->fetches, 1);
    advance(120);
    s.refreshNews();
    s.refreshNow(false);
    EXPECT_EQ(website->fetches, 1) << "still loading";

    website->answer(news("首条"));
    EXPECT_FALSE(s.resetNews().isLoading);
    s.refreshNews();
    EXPECT_EQ(website->fetches, 2) << "the minute since the start has passed";
    website->answer(news("第二条"));
    // The second fetch started at +120 seconds: at +179 no fetch starts, and at +180 the third
    // fetch does, so a gap of exactly 60 seconds is enough.
    advance(59);
    s.refreshNews();
    EXPECT_EQ(website->fetches, 2);
    advance(1);
    s.refreshNews();
    EXPECT_EQ(website->fetches, 3);
}

TEST_F(KavelinStoreNewsTest, AFailureKeepsTheTextsAndAThrottleWaitsAtLeastFiveMinutes)
{
    KavelinStore &s = makeStore();
    // The first answer is a failure, so there is no headline yet, but the failure still fills in
    // the source URL and a message.
    website->answer(ResetNewsError::unavailable());
    EXPECT_FALSE(s.resetNews().isLoading);
    EXPECT_FALSE(s.resetNews().headline);
    ASSERT_TRUE(s.resetNews().sourceURL);
    EXPECT_EQ(s.resetNews().sourceURL->path(), QStringLiteral("/zh-CN"));
    EXPECT_EQ(s.resetNews().message, QStringLiteral("公共重置信息暂不可用 · 稍后自动重试"));

    // A success replaces everything, the failure line included; history sees the reference.
    advance(60);
    s.refreshNews();
    website->answer(news("恢复"));
    EXPECT_FALSE(s.resetNews().message);
    EXPECT_EQ(s.resetNews().headline, QStringLiteral("恢复"));
    EXPECT_TRUE(s.history().websiteReference());

    struct Case
    {
        const char *name;
        double askedDelay;
        double wait;
    };
    // The throttle waits max(askedDelay, 300) seconds: 60 becomes 300 and 900 stays 900. One
    // second short of the wait, no fetch starts; at the wait, exactly one does.
    for (const Case c : {Case {"short delay raised to five minutes", 60, 300}, Case {"long delay kept", 900, 900}}) {
        SCOPED_TRACE(c.name);
        advance(60);
        s.refreshNews();
        const int fetches = website->fetches;
        website->answer(ResetNewsError::throttled(c.askedDelay));
        EXPECT_EQ(s.resetNews().headline, QStringLiteral("恢复")) << "the last good texts stay";
        EXPECT_FALSE(s.history().websiteReference()) << "a failure hides the forecast";
        advance(c.wait - 1);
        s.refreshNews();
        EXPECT_EQ(website->fetches, fetches);
        advance(1);
        s.refreshNews();
        EXPECT_EQ(website->fetches, fetches + 1);
        // Each case ends with a success, so the next case begins from good texts.
        website->answer(news("恢复"));
    }
}

// The wall clock set back an hour after a fetch: once a wake or the
// clock-change notice says so, the next fetch comes within its usual minute;
// a throttle keeps the wait the website asked for, no longer.
TEST_F(KavelinStoreNewsTest, AClockSetBackHoldsNoFetchOff)
{
    KavelinStore &s = makeStore();
    website->answer(news("首条"));
    // Moves the clock 30 seconds on and then an hour back, so the last fetch now lies in the
    // future. The sleep notice with false acts as the wake.
    advance(30 - 3600);
    SystemEvents::instance().notifySleepChange(false);
    // Counted from the wake, 59 seconds brings no fetch and 60 seconds brings one.
    advance(59);
    s.refreshNews();
    EXPECT_EQ(website->fetches, 1);
    advance(1);
    s.refreshNews();
    EXPECT_EQ(website->fetches, 2) << "a minute after waking";

    website->answer(ResetNewsError::throttled(900));
    // After another set-back and the clock-change notice, the 900-second throttle is measured from
    // the notice: 899 seconds later there is still no fetch.
    advance(100 - 3600);
    SystemEvents::instance().notifyClockChanged();
    advance(899);
    s.refreshNews();
    EXPECT_EQ(website->fetches, 2) << "the website's wait is kept";
    advance(1);
    s.refreshNews();
    EXPECT_EQ(website->fetches, 3);
    website->answer(news("第二条"));

    // A jump forward of an hour makes the next refresh fetch at once.
    advance(3600);
    SystemEvents::instance().notifyClockChanged();
    s.refreshNews();
    EXPECT_EQ(website->fetches, 4) << "set forward: overdue";
}

} // namespace

namespace {

// Calls done synchronously inside read, so fetchNewsFrom's callback has already run when it
// returns.
class InstantReader final : public ResetNewsReader
{
public:
    explicit InstantReader(ResetNewsReadResult result) : m_result(std::move(result)) { }
    void read(QObject *, std::function<void(const ResetNewsReadResult &)> done) override { done(m_result); }

private:
    ResetNewsReadResult m_result;
};

TEST(KavelinStoreNewsClient, TheClientsAnswersReachTheStoreAsNewsOrError)
{
    ResetNewsState news;
    news.headline = QStringLiteral("h");
    const struct
    {
        const char *name;
        ResetNewsReadResult result;
        Services::NewsOutcome expected;
    } cases[] = {
        {"news", news, news},
        {"throttled", ResetNewsError::throttled(120), ResetNewsError::throttled(120)},
        {"unavailable", ResetNewsError::unavailable(), ResetNewsError::unavailable()},
        {"transport error", ResetNewsTransportError {QStringLiteral("timed out")}, ResetNewsError::unavailable()},
    };
    // The transport error has no outcome of its own and arrives at the store as unavailable.
    for (const auto &[name, result, expected] : cases) {
        SCOPED_TRACE(name);
        InstantReader reader(result);
        std::optional<Services::NewsOutcome> outcome;
        Services::fetchNewsFrom(reader, [&](Services::NewsOutcome answer) { outcome = std::move(answer); });
        ASSERT_TRUE(outcome);
        // The variant alternatives are compared first. Errors are then compared whole, while news
        // is compared only by headline.
        ASSERT_EQ(outcome->index(), expected.index());
        if (const auto *error = std::get_if<ResetNewsError>(&expected))
            EXPECT_EQ(std::get<ResetNewsError>(*outcome), *error);
        else
            EXPECT_EQ(std::get<ResetNewsState>(*outcome).headline, news.headline);
    }
}

} // namespace
