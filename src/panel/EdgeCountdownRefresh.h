#pragma once

#include "panel/EdgeQuotaSummary.h"
#include "platform/Date.h"
#include "quota/QuotaTypes.h"

#include <QList>
#include <QString>
#include <optional>

// When the collapsed edge widget next has something new to show. Instead of
// waking every second, its clock wakes at the earliest instant at which one
// of its texts, a pace colour or the chosen window changes; every candidate
// instant is checked by recomputing what the widget would show then, so a
// wake-up that would change nothing is never scheduled.
namespace EdgeCountdownRefresh {

// What the widget draws of one provider; equal states draw the same widget.
struct VisibleState final
{
    std::optional<QString> windowID;
    QString percentage;
    std::optional<QString> days;
    // "待定" without a window or a reset time, else the short time text.
    QString time;
    QuotaPace pace = QuotaPace::unknown;

    explicit VisibleState(const EdgeQuotaSummary &summary);
    bool operator==(const VisibleState &) const = default;
};

// The next instant after `after` at which anything the widget shows for
// these providers changes; nothing when nothing will until their states do.
std::optional<Date> nextUpdate(const QList<ProviderState> &providers, Date after);

// The instant the short time text of a window resetting at `reset` next
// changes, a millisecond late so that the new text is in force.
std::optional<Date> countdownBoundary(Date reset, Date after);

// The instant the window's pace next changes with time alone: the used share
// stays while the time share falls, so behind turns balanced and balanced
// turns ahead, never back.
std::optional<Date> paceBoundary(const QuotaWindow &window, Date after);

} // namespace EdgeCountdownRefresh
