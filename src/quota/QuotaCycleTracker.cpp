#include "quota/QuotaCycleTracker.h"

namespace {

// A drop smaller than this is noise in the provider's rounding, not a refill.
constexpr double refillDrop = 5.0;
// A refill down to this share starts a fresh cycle.
constexpr double emptiedPercent = 1.0;

bool isFuture(const std::optional<Date> &date, Date at)
{
    return date && *date > at;
}

} // namespace

QuotaCycleTracker::Result QuotaCycleTracker::update(const QList<QuotaWindow> &windows, Date at)
{
    Result result;
    result.windows.reserve(windows.size());
    for (const QuotaWindow &window : windows) {
        const auto previousIt = m_previous.constFind(window.id);
        const QuotaWindow *previous = previousIt == m_previous.constEnd() ? nullptr : &previousIt.value();

        const auto anchorIt = m_anchors.find(window.id);
        if (anchorIt != m_anchors.end() && anchorIt->deadline != window.resetsAt)
            m_anchors.erase(anchorIt);

        const bool refilled = previous && (!previous->resetsAt || *previous->resetsAt > at) && previous->usedPercent
            && window.usedPercent && *previous->usedPercent - *window.usedPercent >= refillDrop
            && isFuture(window.resetsAt, at);
        if (refilled) {
            result.recovered = true;
            if (*window.usedPercent <= emptiedPercent && previous->resetsAt && previous->resetsAt == window.resetsAt)
                m_anchors.insert(window.id, Anchor {window.resetsAt, at});
        }

        QuotaWindow returned = window;
        const auto anchor = m_anchors.constFind(window.id);
        returned.cycleStartedAt = anchor == m_anchors.constEnd() ? std::nullopt : std::optional<Date>(anchor->start);
        result.windows.append(returned);
    }

    // A repeated id keeps its last window; the list order is what the caller sees.
    m_previous.clear();
    for (const QuotaWindow &window : result.windows)
        m_previous.insert(window.id, window);
    for (auto it = m_anchors.begin(); it != m_anchors.end();) {
        if (m_previous.contains(it.key()))
            ++it;
        else
            it = m_anchors.erase(it);
    }
    return result;
}
