#pragma once

#include "history/HistoryCalendar.h"
#include "history/HistoryRecords.h"
#include "history_panel/HistoryTimeScale.h"

#include <QList>
#include <QUuid>

// The series of one quota window over one span: the peak line split into
// unbroken runs and thinned to one point per bucket on the coarser scales,
// the usage-drop resets, and the reset events grouped by the moment they were
// observed. Built once off the main thread, never edited.
struct HistoryPlot
{
    struct Point
    {
        // The record's peak time, or its first observation when it has none.
        Date date;
        UsageHistoryRecord record;
        // Never decreases along `points`; need not be consecutive or start at 0.
        qint64 segment = 0;
        // The only point of its segment: the line alone would not show it.
        bool isIsolated = false;

        QUuid id() const { return record.id; }
    };

    // Reset events observed at one identical instant; never empty.
    struct Event
    {
        QList<HistoryResetEvent> events;

        // The first usage drop, else the first deadline change, else the first event.
        const HistoryResetEvent &primary() const;
        bool hasRecovery() const;
        QUuid id() const { return primary().id; }
    };

    QList<Point> points;
    // The distinct usage drops inside the span, earliest first.
    QList<HistoryResetEvent> recoveries;
    // The distinct reset events inside the span, grouped, earliest first.
    QList<Event> events;

    // `records` in any order. Pure: safe on any thread. The calendar gives the
    // day buckets of the year scale.
    static HistoryPlot build(const QList<UsageHistoryRecord> &records, const HistoryDateRange &range,
                             HistoryTimeScale scale, const HistoryCalendar &calendar);
    // The plot the panel shows before its first rebuild: nothing at all.
    static HistoryPlot initial();
};

// Where a record sits on the time axis.
Date historyPointDate(const UsageHistoryRecord &record);

// Groups events sorted by `observedAt` into runs of identical instants, in order.
QList<HistoryPlot::Event> groupHistoryResetEvents(const QList<HistoryResetEvent> &sortedEvents);
