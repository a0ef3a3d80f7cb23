#pragma once

#include "platform/Date.h"
#include "quota/ClaudeUsageError.h"
#include "quota/QuotaTypes.h"

// What the store tells the local activity store about quota readings, which
// feed its quota-derived consumption rate. The store owns the one it is given
// and calls it on the main thread only; none of these calls fails.
class QuotaActivitySink
{
public:
    virtual ~QuotaActivitySink() = default;

    // Begin polling; a second call does nothing.
    virtual void start() = 0;
    // End polling; readings still on their way are dropped. A second call is harmless.
    virtual void stop() = 0;

    // After each successful Codex reading, once the history has it.
    virtual void observeCodexQuota(const ProviderState &codex, Date at) = 0;
    // After a failed Codex reading: lets an expired estimate go.
    virtual void observeCodexQuotaFailure(Date at) = 0;
    // After each applied Claude reading, before the history hears of it.
    virtual void observeClaudeQuota(const ProviderState &claude, Date at) = 0;
    virtual void observeClaudeQuotaFailure(ClaudeUsageError error, Date at) = 0;
    // Forget everything gathered from Claude readings (mode switch, sign-out, bad snapshot).
    virtual void resetClaudeQuota() = 0;

protected:
    QuotaActivitySink() = default;
    QuotaActivitySink(const QuotaActivitySink &) = default;
    QuotaActivitySink &operator=(const QuotaActivitySink &) = default;
};
