/*
 * Builds quota windows and provider states for the edge tests: window() sets the id, a name
 * derived from it, the usage, a reset counted from a given date and the duration, and provider()
 * wraps a name and a list of windows.
 */
#pragma once

#include "quota/QuotaTypes.h"

#include <QList>
#include <QString>
#include <optional>

// Provider states for the edge widget's tests, with resets counted from `from`.
namespace EdgeTestStates {

inline QuotaWindow window(Date from, const QString &id, std::optional<double> used, std::optional<double> resetIn,
                          std::optional<double> duration = std::nullopt)
{
    QuotaWindow w;
    w.id = id;
    w.name = id + QStringLiteral(" 窗口");
    w.usedPercent = used;
    // With no resetIn the window has no reset time at all.
    if (resetIn)
        w.resetsAt = from.addingSeconds(*resetIn);
    w.durationSeconds = duration;
    return w;
}

inline ProviderState provider(const QString &name, QList<QuotaWindow> windows)
{
    ProviderState state;
    state.name = name;
    state.windows = std::move(windows);
    return state;
}

} // namespace EdgeTestStates
