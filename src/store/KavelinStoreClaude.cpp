/*
 * Runs Claude usage queries in active mode. refreshClaude stops on demo, stop, status-line mode or
 * a query already loading, then asks the schedule. startClaudeQuery marks the schedule started,
 * stamps a generation and publishes a loading state before the blocking read runs off the main
 * thread. applyClaudeOutcome drops answers from an older generation; a reading goes to the
 * activity sink and the history and counts as a success. An error goes to applyClaudeFailure,
 * which keeps the last values, may ask for sign-in and feeds the schedule's back-off.
 */
#include "history/UsageHistoryStore.h"
#include "platform/BackgroundTask.h"
#include "store/KavelinStore.h"

void KavelinStore::refreshClaude(bool force)
{
    const Date now = this->now();
    // The loading check keeps queries to one at a time, even when `force` is set.
    if (m_demo || m_stopped || m_claudeUsesStatusLine || m_claude.isLoading)
        return;
    if (m_claudeSchedule.mayStart(now, force))
        startClaudeQuery(now);
}

void KavelinStore::startClaudeQuery(Date at)
{
    m_claudeSchedule.started(at);
    // Example: query 3 is running when the reading mode switches; the counter goes to 4, so query
    // 3's answer is dropped.
    const qint64 generation = ++m_claudeFetchGeneration;
    ProviderState loading = m_claude;
    loading.isLoading = true;
    setClaude(std::move(loading));

    auto read = m_services.readClaudeUsage;
    BackgroundTask::run(
        this,
        [read, cancellation = m_cancellation]() -> KavelinStoreServices::ClaudeOutcome {
            // Any other exception becomes `unavailable`, so the answer always arrives and clears
            // `isLoading`.
            try {
                return read(*cancellation);
            } catch (const ClaudeUsageError &error) {
                return error;
            } catch (...) {
                return ClaudeUsageError(ClaudeUsageError::unavailable);
            }
        },
        [this, generation](KavelinStoreServices::ClaudeOutcome outcome) {
            applyClaudeOutcome(generation, std::move(outcome));
        });
}

void KavelinStore::applyClaudeOutcome(qint64 generation, KavelinStoreServices::ClaudeOutcome outcome)
{
    // A switch of reading mode raised the generation and replaced the state:
    // the answer belongs to a schedule that no longer exists.
    if (m_stopped || m_claudeUsesStatusLine || generation != m_claudeFetchGeneration)
        return;
    if (auto *error = std::get_if<ClaudeUsageError>(&outcome)) {
        applyClaudeFailure(*error);
        return;
    }
    m_lastClaudeUsageError.reset();
    setClaude(std::get<ProviderState>(std::move(outcome)));
    if (m_activity)
        m_activity->observeClaudeQuota(m_claude, now());
    m_history->observe(ProviderBrand::claude, m_claude, now());
    setFlag(m_claudeNeedsLogin, false, &KavelinStore::claudeNeedsLoginChanged);
    m_claudeSchedule.succeeded();
}

void KavelinStore::applyClaudeFailure(ClaudeUsageError error)
{
    m_lastClaudeUsageError = error;
    if (m_activity)
        m_activity->observeClaudeQuotaFailure(error, now());
    ProviderState failed = m_claude;
    failed.isLoading = false;
    // Windows from the last success stay shown; the failure text gets a kept-values suffix only
    // when such a reading exists.
    failed.message = m_claude.updatedAt ? error.message() + QStringLiteral(" · 保留上次确认值") : error.message();
    setClaude(std::move(failed));

    if (ClaudeQuerySchedule::asksToSignIn(error))
        setFlag(m_claudeNeedsLogin, true, &KavelinStore::claudeNeedsLoginChanged);
    // The schedule hears of the failure after the state is published.
    m_claudeSchedule.failed(error, now());
}
