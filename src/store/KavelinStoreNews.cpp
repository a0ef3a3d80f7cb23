/*
 * Fetches the reset news at most once per spacing. refreshNews stops on demo, stop, no fetcher, a
 * fetch under way or a wait not yet over. Otherwise it publishes a loading state and arms the next
 * wait before it calls the fetcher. applyNewsOutcome publishes either the fetched state or a
 * failure notice, pushes the wait further out when throttled, and hands the result to the history
 * either way.
 */
#include "history/UsageHistoryStore.h"
#include "store/KavelinStore.h"

#include <QPointer>

namespace {

constexpr double newsSpacingSeconds = 60.0;
// However briefly the website asks us to wait, never come back sooner than this.
constexpr double minimumThrottleWaitSeconds = 300.0;

} // namespace

void KavelinStore::refreshNews()
{
    if (m_demo || m_stopped || !m_services.fetchNews || m_resetNews.isLoading || !m_nextNewsFetch.isOver(now()))
        return;
    ResetNewsState loading = m_resetNews;
    loading.isLoading = true;
    setResetNews(std::move(loading));
    // The wait is armed before the fetch, so a failed fetch also waits 60 seconds; a throttle
    // answer may lengthen it later.
    m_nextNewsFetch.set(now(), newsSpacingSeconds);

    // The answer may come after the store is destroyed; the guard then drops it.
    QPointer<KavelinStore> self(this);
    m_services.fetchNews([self](KavelinStoreServices::NewsOutcome outcome) {
        if (self && !self->m_stopped)
            self->applyNewsOutcome(std::move(outcome));
    });
}

void KavelinStore::applyNewsOutcome(KavelinStoreServices::NewsOutcome outcome)
{
    if (auto *news = std::get_if<ResetNewsState>(&outcome)) {
        ResetNewsState fetched = std::move(*news);
        fetched.isLoading = false;
        setResetNews(std::move(fetched));
        m_history->updateResetNews(m_resetNews, now());
        return;
    }
    const ResetNewsError &error = std::get<ResetNewsError>(outcome);
    ResetNewsState failed = m_resetNews;
    failed.isLoading = false;
    failed.message = QStringLiteral("公共重置信息暂不可用 · 稍后自动重试");
    setResetNews(std::move(failed));
    if (error.isThrottled()) {
        // A non-finite delay from the website would poison the schedule: fall back to the floor.
        const double delay = std::isfinite(error.delaySeconds()) ? error.delaySeconds() : 0.0;
        // Example: the website asks for 30 s and gets 300; it asks for 900 and gets 900; a NaN
        // delay becomes 300.
        m_nextNewsFetch.set(now(), std::max(delay, minimumThrottleWaitSeconds));
    }
    m_history->updateResetNews(m_resetNews, now());
}
