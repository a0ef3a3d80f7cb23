#pragma once

#include "quota/QuotaTypes.h"

#include <QHash>

// Notices quota that came back before its reset time (a refill) and, when a
// refill emptied a window at an unchanged reset time, anchors a new cycle
// start so that time share and pace are measured from the refill.
class QuotaCycleTracker final
{
public:
    struct Result
    {
        QList<QuotaWindow> windows;
        bool recovered = false;
    };

    // The same windows in the same order, each with `cycleStartedAt` from the anchors.
    Result update(const QList<QuotaWindow> &windows, Date at);

private:
    struct Anchor
    {
        std::optional<Date> deadline;
        Date start;
    };

    QHash<QString, QuotaWindow> m_previous;
    QHash<QString, Anchor> m_anchors;
};
