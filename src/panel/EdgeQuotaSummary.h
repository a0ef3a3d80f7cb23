#pragma once

#include "platform/Date.h"
#include "quota/QuotaTypes.h"

#include <QString>
#include <optional>

// What the edge widget shows of one provider at one instant: the window
// closest to running out (among equally full ones, the one that resets
// first), its remaining percent, its pace and its time-to-reset texts. A pure
// value: the widget builds one per provider at every render, and the
// countdown schedule builds them at future instants to learn when a text
// changes.
struct EdgeQuotaSummary final
{
    // Absent only when the provider has no window at all.
    std::optional<QuotaWindow> window;
    // 0 … 100; absent without a window, once it has ended, or without a finite used percent.
    std::optional<double> remainingPercent;
    // The long form for the tooltip: "45s", "12m", "3.4h", "2.5d" or "—".
    QString hoursText;
    // "2.5d" once a day or more is left.
    std::optional<QString> daysText;
    // The short form the widget shows below a day ("16h" where the tooltip
    // reads 15.7h); empty from a day on.
    QString hourComponentText;
    // "73%" or "—".
    QString percentText;
    QuotaPace pace = QuotaPace::unknown;

    EdgeQuotaSummary(const ProviderState &provider, Date at);

    bool operator==(const EdgeQuotaSummary &) const = default;

    // The placeholder for a value that cannot be shown.
    static QString placeholder() { return QStringLiteral("—"); }
};
