/*
 * Keeps the query timing as pure steps over given times: the caller asks mayStart, reports
 * started, then succeeded or failed with the error and time, while clockChanged and
 * readingModeChanged adjust the stored instants. Each start sets the next fetch 65 s ahead, a
 * failure may push it further, and the retry delay grows between refusals until a success resets
 * it.
 */
#include "quota/ClaudeQuerySchedule.h"

#include <algorithm>

bool ClaudeQuerySchedule::mayStart(Date now, bool force) const
{
    // Checked before force is considered, so even a forced query is refused 3 s after the last
    // start.
    if (now.timeIntervalSince(m_lastStarted) < minimumSpacing)
        return false;
    return m_nextFetch.isOver(now) || (force && !isThrottled());
}

void ClaudeQuerySchedule::started(Date at)
{
    m_lastStarted = at;
    m_nextFetch.set(at, regularSpacing);
}

void ClaudeQuerySchedule::succeeded()
{
    // The next regular query stays 65 s after this one's start.
    m_retryDelay = initialRetryDelay;
}

void ClaudeQuerySchedule::failed(ClaudeUsageError error, Date at)
{
    switch (error.value()) {
    case ClaudeUsageError::signedOut:
    case ClaudeUsageError::noSubscriptionLimits:
        m_nextFetch.set(at, signInWait);
        break;
    case ClaudeUsageError::rateLimited:
    case ClaudeUsageError::serviceRejected:
        m_nextFetch.set(at, m_retryDelay);
        // The wait just set uses the delay before doubling; the delays then go 300, 600, 1200,
        // 2400, then 3600 s, where 4800 is capped.
        m_retryDelay = std::min(m_retryDelay * 2.0, maximumRetryDelay);
        break;
    case ClaudeUsageError::executableMissing:
    case ClaudeUsageError::timedOut:
    case ClaudeUsageError::unavailable:
    case ClaudeUsageError::invalidResponse:
    case ClaudeUsageError::unconfirmed:
    case ClaudeUsageError::endpointUnavailable:
        // The regular spacing from the start holds.
        break;
    }
}

void ClaudeQuerySchedule::clockChanged(Date now)
{
    m_lastStarted = std::min(m_lastStarted, now);
    m_nextFetch.pullBack(now);
}

void ClaudeQuerySchedule::readingModeChanged()
{
    // While throttled the refusal wait stands, so a mode switch cannot shorten it.
    if (!isThrottled())
        m_nextFetch.clear();
}

bool ClaudeQuerySchedule::asksToSignIn(ClaudeUsageError error)
{
    return error == ClaudeUsageError::signedOut || error == ClaudeUsageError::noSubscriptionLimits;
}
