#include "history/UsageHistoryStore.h"
#include "platform/BackgroundTask.h"
#include "store/KavelinStore.h"

namespace {

// Waits never start before this much time has passed since the previous
// query began, forced or not.
constexpr double minimumSpacingSeconds = 5.0;
// A regular query follows this long after the previous one began.
constexpr double regularSpacingSeconds = 65.0;
constexpr double signInWaitSeconds = 300.0;
constexpr double initialRetryDelaySeconds = 300.0;
constexpr double maximumRetryDelaySeconds = 3600.0;

} // namespace

void KavelinStore::refreshClaude(bool force)
{
    const Date now = this->now();
    if (m_demo || m_stopped || m_claudeUsesStatusLine || m_claude.isLoading)
        return;
    if (now.timeIntervalSince(m_lastClaudeFetchStarted) < minimumSpacingSeconds)
        return;
    if (now >= m_nextClaudeFetch || (force && !m_claudeIsThrottled))
        startClaudeQuery(now);
}

void KavelinStore::startClaudeQuery(Date at)
{
    m_lastClaudeFetchStarted = at;
    const qint64 generation = ++m_claudeFetchGeneration;
    ProviderState loading = m_claude;
    loading.isLoading = true;
    setClaude(std::move(loading));
    m_nextClaudeFetch = now().addingSeconds(regularSpacingSeconds);

    auto read = m_services.readClaudeUsage;
    BackgroundTask::run(
        this,
        [read, cancellation = m_cancellation]() -> KavelinStoreServices::ClaudeOutcome {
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
    m_history->observe(HistoryProvider::claude, m_claude, now());
    setFlag(m_claudeNeedsLogin, false, &KavelinStore::claudeNeedsLoginChanged);
    m_claudeIsThrottled = false;
    m_claudeRetryDelay = initialRetryDelaySeconds;
}

void KavelinStore::applyClaudeFailure(ClaudeUsageError error)
{
    m_lastClaudeUsageError = error;
    if (m_activity)
        m_activity->observeClaudeQuotaFailure(error, now());
    ProviderState failed = m_claude;
    failed.isLoading = false;
    failed.message = m_claude.updatedAt ? error.message() + QStringLiteral(" · 保留上次确认值") : error.message();
    setClaude(std::move(failed));

    const Date now = this->now();
    switch (error.value()) {
    case ClaudeUsageError::signedOut:
    case ClaudeUsageError::noSubscriptionLimits:
        setFlag(m_claudeNeedsLogin, true, &KavelinStore::claudeNeedsLoginChanged);
        m_nextClaudeFetch = now.addingSeconds(signInWaitSeconds);
        break;
    case ClaudeUsageError::rateLimited:
    case ClaudeUsageError::serviceRejected:
        m_claudeIsThrottled = true;
        m_nextClaudeFetch = now.addingSeconds(m_claudeRetryDelay);
        m_claudeRetryDelay = std::min(m_claudeRetryDelay * 2.0, maximumRetryDelaySeconds);
        break;
    case ClaudeUsageError::executableMissing:
    case ClaudeUsageError::timedOut:
    case ClaudeUsageError::unavailable:
    case ClaudeUsageError::invalidResponse:
    case ClaudeUsageError::unconfirmed:
    case ClaudeUsageError::endpointUnavailable:
        break;
    }
}
