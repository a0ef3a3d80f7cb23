/*
 * Works out when the collapsed edge widget next needs redrawing. For each provider, nextUpdate
 * builds the summary at `after` and gathers candidate instants: the next change of the short
 * countdown text, the next pace change of the chosen window, and every future window reset, each
 * placed a millisecond past its threshold. It then keeps the earliest candidate at which the
 * recomputed VisibleState differs from the current one. countdownBoundary and paceBoundary only
 * propose instants; the comparison in nextUpdate decides, so a candidate that changes nothing is
 * dropped.
 */
#include "panel/EdgeCountdownRefresh.h"

#include <algorithm>
#include <cmath>

namespace EdgeCountdownRefresh {

namespace {

// Places an instant just past a threshold, so the clock fires after the change.
constexpr double justPast = 0.001;

// A reset counts only when present, finite and strictly later than `after`; a reset exactly at
// `after` has already happened.
bool isFutureReset(const std::optional<Date> &reset, Date after)
{
    return reset && reset->isFinite() && *reset > after;
}

// Seconds before the reset at which the text shown `v` seconds before it is replaced.
double threshold(double v)
{
    // Under a minute the text is whole seconds, so 45.7 s left shows "45s" and turns "44s" below
    // 45. Below 2 s the text stays "1s" until the reset, hence threshold 0.
    if (v < 60) {
        const double s = std::floor(v);
        return s >= 2 ? s : 0;
    }
    // Whole minutes: 754 s gives 720, where "12m" becomes "11m".
    if (v < 3600)
        return std::floor(v / 60.0) * 60.0;
    if (v < 86400) {
        const double h = v / 3600.0;
        // Up to ten hours the short text rounds to tenths, so it changes half a tenth below the
        // current rounding: 3.4 h gives 3.35 h. The floor of 1 h is where the minutes format takes
        // over.
        if (h <= 10)
            return std::max((std::round(h * 10.0) - 0.5) / 10.0, 1.0) * 3600.0;
        // Above ten hours the text is whole hours: 15.7 h rounds to 16 and changes at 15.5 h; the
        // floor of 10 h is where the tenths format starts.
        return std::max(std::round(h) - 0.5, 10.0) * 3600.0;
    }
    // Days in tenths, like the hours above: 2.5 days changes at 2.45 days, and never later than
    // one day before the reset, where the hours format begins.
    return std::max((std::round(v / 86400.0 * 10.0) - 0.5) / 10.0, 1.0) * 86400.0;
}

} // namespace

VisibleState::VisibleState(const EdgeQuotaSummary &summary)
    : percentage(summary.percentText), days(summary.daysText), pace(summary.pace)
{
    if (summary.window)
        windowID = summary.window->id;
    time = summary.window && summary.window->resetsAt ? summary.hourComponentText : QStringLiteral("待定");
}

std::optional<Date> countdownBoundary(Date reset, Date after)
{
    const double v = reset.timeIntervalSince(after);
    if (!std::isfinite(v) || !(v > 0))
        return std::nullopt;
    // The max keeps the result strictly after `after` even when `v` sits exactly on a threshold.
    // For example, 45.0 s left gives threshold 45, so the wake-up is 1 ms from now.
    return std::max(after.addingSeconds(justPast), reset.addingSeconds(-threshold(v) + justPast));
}

std::optional<Date> paceBoundary(const QuotaWindow &window, Date after)
{
    if (!window.resetsAt || !(*window.resetsAt > after))
        return std::nullopt;
    if (!window.durationSeconds || !std::isfinite(*window.durationSeconds) || !(*window.durationSeconds > 0))
        return std::nullopt;
    if (!window.usedPercent || !std::isfinite(*window.usedPercent))
        return std::nullopt;
    const Date reset = *window.resetsAt;
    // The used share is clamped, so 130% used counts as 0 left.
    const double remaining = std::clamp(100.0 - *window.usedPercent, 0.0, 100.0);
    // Without a recorded start, the cycle is taken to be the full duration ending at the reset.
    const Date start = window.cycleStartedAt.value_or(reset.addingSeconds(-*window.durationSeconds));
    const double span = reset.timeIntervalSince(start);
    if (!start.isFinite() || !std::isfinite(span) || !(span > 0))
        return std::nullopt;
    // Before the cycle begins the pace is unknown; it becomes known at the start.
    if (start > after)
        return start.addingSeconds(justPast);

    double x = 0;
    switch (window.paceLevel(after)) {
    case QuotaPace::ahead:
    case QuotaPace::unknown:
        return std::nullopt;
    case QuotaPace::balanced:
        // Example: 40% left and balanced gives x = 35; over a five-hour span the target is 6300 s
        // before the reset.
        x = remaining - 5;
        break;
    case QuotaPace::behind:
        x = remaining + 15;
        break;
    }
    // x outside (0, 100] has no instant inside the cycle, so nothing is scheduled.
    if (!(x > 0) || x > 100)
        return std::nullopt;
    // The instant the time share falls below x percent.
    const Date target = reset.addingSeconds(-x / 100.0 * span + justPast);
    // A target already past is pulled to just after `after`.
    return std::max(target, after.addingSeconds(justPast));
}

std::optional<Date> nextUpdate(const QList<ProviderState> &providers, Date after)
{
    std::optional<Date> result;
    // A non-finite `after` cannot be compared with candidates, so it yields no update.
    if (!after.isFinite())
        return result;
    for (const ProviderState &provider : providers) {
        const EdgeQuotaSummary summary(provider, after);
        const VisibleState shown(summary);

        QList<Date> candidates;
        // Text and pace candidates come only from the chosen window, because only it is drawn.
        if (summary.window && isFutureReset(summary.window->resetsAt, after)) {
            if (const auto boundary = countdownBoundary(*summary.window->resetsAt, after))
                candidates.append(*boundary);
            if (const auto boundary = paceBoundary(*summary.window, after))
                candidates.append(*boundary);
        }
        // A reset ends its window or hands the widget to another one.
        for (const QuotaWindow &window : provider.windows) {
            if (isFutureReset(window.resetsAt, after))
                candidates.append(window.resetsAt->addingSeconds(justPast));
        }

        for (const Date candidate : candidates) {
            if (!candidate.isFinite() || !(candidate > after))
                continue;
            // Only candidates earlier than the best found so far, across all providers, are worth
            // the cost of rebuilding a summary.
            if (result && !(candidate < *result))
                continue;
            // The summary is rebuilt at the candidate instant, so a candidate that leaves every
            // drawn value equal is never scheduled.
            if (VisibleState(EdgeQuotaSummary(provider, candidate)) != shown)
                result = candidate;
        }
    }
    return result;
}

} // namespace EdgeCountdownRefresh
