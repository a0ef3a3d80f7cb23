#pragma once

#include "history/HistoryCalendar.h"
#include "history/HistoryRecords.h"
#include "quota/QuotaTypes.h"

#include <QDateTime>
#include <QTimeZone>
#include <QUuid>

// Records, events and resets for the history panel's tests, placed in
// minutes after a pinned moment so that every case states its own times.
namespace HistoryPanelFixtures {

// 2024-03-04 00:00:00 UTC, a Monday.
inline constexpr double base = 1709510400.0;

inline Date minutes(double count)
{
    return Date(base + count * 60.0);
}

inline Date hours(double count)
{
    return Date(base + count * 3600.0);
}

inline const HistoryCalendar &utc()
{
    static const HistoryCalendar calendar(QTimeZone::utc(), Qt::Monday);
    return calendar;
}

// A local wall-clock time in a named zone, as a Date.
inline Date local(int year, int month, int day, int hour, int minute, const QTimeZone &zone)
{
    return Date::fromMilliseconds(
        static_cast<double>(QDateTime(QDate(year, month, day), QTime(hour, minute), zone).toMSecsSinceEpoch()));
}

// One 15-minute bucket starting `start` minutes after the base: observed from
// 10 s after its start to 10 s before its end, its peak 5 minutes in.
inline UsageHistoryRecord record(double start, double peak, const QString &window = QStringLiteral("primary"),
                                 ProviderBrand provider = ProviderBrand::codex)
{
    UsageHistoryRecord r;
    r.id = QUuid::createUuid();
    r.provider = provider;
    r.windowID = window;
    r.windowName = QStringLiteral("5小时额度");
    r.durationSeconds = 18000.0;
    r.intervalStart = minutes(start);
    r.intervalEnd = minutes(start + 15);
    r.firstObservedAt = r.intervalStart.addingSeconds(10);
    r.lastObservedAt = r.intervalEnd.addingSeconds(-10);
    r.peakObservedAt = minutes(start + 5);
    r.peakUsedPercent = peak;
    r.lastUsedPercent = peak;
    r.sampleCount = 3;
    r.intervalMinutes = 15;
    return r;
}

inline HistoryResetEvent event(Date observedAt, HistoryResetEvent::Kind kind = HistoryResetEvent::Kind::usageDrop,
                               double before = 80.0, double after = 2.0)
{
    HistoryResetEvent e;
    e.id = QUuid::createUuid();
    e.kind = kind;
    e.observedAt = observedAt;
    e.previousObservedAt = observedAt.addingSeconds(-300);
    e.previousUsedPercent = before;
    e.usedPercent = after;
    return e;
}

inline HistoryResetRecord reset(Date observedAt, double before, double after,
                                const QString &window = QStringLiteral("primary"),
                                ProviderBrand provider = ProviderBrand::codex)
{
    HistoryResetRecord r;
    r.id = QUuid::createUuid();
    r.provider = provider;
    r.windowID = window;
    r.windowName = QStringLiteral("5小时额度");
    r.durationSeconds = 18000.0;
    r.observedAt = observedAt;
    r.previousObservedAt = observedAt.addingSeconds(-300);
    r.previousUsedPercent = before;
    r.usedPercent = after;
    return r;
}

inline QuotaWindow window(const QString &id, std::optional<Date> resetsAt, std::optional<double> duration = 18000.0,
                          std::optional<double> used = 40.0)
{
    QuotaWindow w;
    w.id = id;
    w.name = QStringLiteral("5小时额度");
    w.usedPercent = used;
    w.resetsAt = resetsAt;
    w.durationSeconds = duration;
    return w;
}

} // namespace HistoryPanelFixtures
