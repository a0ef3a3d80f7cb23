#pragma once

#include "activity/hook/ProviderActivityState.h"
#include "platform/Date.h"
#include "quota/QuotaTypes.h"

#include <optional>
#include <vector>

// A consumption rate inferred from successive quota readings, in percentage
// points of the window's quota per minute; always finite and above 0.
struct QuotaActivityEstimate final
{
    double percentPerMinute = 0.0;
    // The baseline reading the rate was measured from.
    Date sampledFrom;
    // Not to be shown after this instant.
    Date expiresAt;

    bool operator==(const QuotaActivityEstimate &) const = default;
};

// Follows one quota window of one provider across readings and measures how
// fast its used percentage climbs. Quota readings move in coarse steps, so an
// unchanged reading keeps the last rate alive until it expires.
class QuotaActivityEstimator final
{
public:
    // `now` is the current time, `reading` the provider's latest quota.
    std::optional<QuotaActivityEstimate> observe(const ProviderState &reading, Date now);
    void reset();

    static constexpr double oldestReading = 300.0;
    static constexpr double shortestGap = 5.0;
    static constexpr double baselineRise = 3.0;
    static constexpr size_t maximumPoints = 64;
    static constexpr double resetTolerance = 1.0;

    // The window whose consumption is followed: Claude's five-hour window
    // while usable, else its weekly one; Codex its shortest usable window.
    static std::optional<QuotaWindow> selectedWindow(const ProviderState &reading, Date at);

    struct Point final
    {
        Date at;
        double used = 0.0;
    };
    const std::vector<Point> &recent() const { return m_recent; }
    std::optional<QuotaActivityEstimate> lastPositive() const { return m_lastPositive; }

private:
    struct Sample final
    {
        QString provider;
        QuotaWindow window;
        Date at;
        // The window's reset time when the series began: a reset time that
        // drifts a little at every reading still ends the series eventually.
        std::optional<Date> resetAnchor;
    };

    void remember(Point point);
    std::optional<QuotaActivityEstimate> expiredLastPositive(Date now);
    void restartSeries(Point point);
    static Point baseline(const std::vector<Point> &points);
    static bool sameResetDeadline(std::optional<Date> a, std::optional<Date> b);

    std::optional<Sample> m_previous;
    std::vector<Point> m_recent;
    std::optional<Date> m_acceptedAt;
    std::optional<Date> m_lastObservedAt;
    std::optional<QuotaActivityEstimate> m_lastPositive;
};

// One provider's quota inference as the activity store keeps it: the
// estimator, the estimate being shown, and the boundaries (the last quota
// reading taken in, the last local end or pause of work) that a rate must
// never span.
class QuotaInference final
{
public:
    // False when the reading is not newer than the last one taken in (or
    // predates the last interruption); true otherwise, whether or not the
    // estimate changed.
    bool observe(const ProviderState &reading, const ProviderActivityState &local, Date now);
    // True when a pause or the end of all local tasks reset the inference.
    bool observeLocal(const ProviderActivityState &local);
    // True when it dropped the estimate that expires exactly at `expiresAt`.
    bool endLease(Date expiresAt);
    // Everything forgotten.
    void reset();

    static constexpr double futureTolerance = 2.0;

    const std::optional<QuotaActivityEstimate> &estimate() const { return m_estimate; }
    std::optional<Date> lastQuotaAt() const { return m_lastQuotaAt; }
    std::optional<Date> lastInterruptionAt() const { return m_lastInterruptionAt; }
    const QuotaActivityEstimator &estimator() const { return m_estimator; }

private:
    QuotaActivityEstimator m_estimator;
    std::optional<QuotaActivityEstimate> m_estimate;
    std::optional<Date> m_lastQuotaAt;
    std::optional<Date> m_lastInterruptionAt;
};
