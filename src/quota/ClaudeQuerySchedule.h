#pragma once

#include "platform/Date.h"
#include "platform/WallClockWait.h"
#include "quota/ClaudeUsageError.h"

// When the next Claude Code quota query may start: never within 5 s of the
// previous start, regularly 65 s after it, later after a sign-in error, and
// after refusals with a wait that doubles up to an hour. Pure steps over the
// times they are given; a wall clock set back would otherwise hold every
// query off for as long as it was set back, so a clock change pulls each
// instant back to at most its own wait from now.
class ClaudeQuerySchedule final
{
public:
    // Not within the minimum spacing of the last start, and either the next
    // fetch time has come or `force` asks while no refusal is waited out.
    bool mayStart(Date now, bool force) const;
    void started(Date at);
    void succeeded();
    void failed(ClaudeUsageError error, Date at);
    // The wall clock was set, or the machine woke: no instant stays further
    // ahead of `now` than the wait that set it. A step forward changes nothing.
    void clockChanged(Date now);
    // A new reading mode may query at once, unless a refusal is waited out.
    void readingModeChanged();

    // Errors after which the user has to sign in (or get a subscription).
    static bool asksToSignIn(ClaudeUsageError error);

    Date nextFetch() const { return m_nextFetch.end(); }
    Date lastStarted() const { return m_lastStarted; }
    double retryDelay() const { return m_retryDelay; }
    // No query has succeeded since a refusal: each refusal doubles the delay,
    // and only a success sets it back.
    bool isThrottled() const { return m_retryDelay > initialRetryDelay; }

    static constexpr double minimumSpacing = 5.0;
    static constexpr double regularSpacing = 65.0;
    static constexpr double signInWait = 300.0;
    static constexpr double initialRetryDelay = 300.0;
    static constexpr double maximumRetryDelay = 3600.0;

private:
    WallClockWait m_nextFetch;
    Date m_lastStarted = Date::distantPast();
    double m_retryDelay = initialRetryDelay;
};
