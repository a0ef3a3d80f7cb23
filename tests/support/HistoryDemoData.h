#pragma once

#include "history/HistoryRecords.h"
#include "quota/QuotaTypes.h"
#include "reset_news/ResetNewsState.h"

#include <QList>
#include <QUuid>
#include <cmath>
#include <random>

// A believable usage history for the history view's tests, pictures and
// benchmarks: both providers' five-hour and weekly windows, sampled while the
// user is awake, climbing through each cycle and dropping at every reset.
// Everything is placed relative to a given present and seeded, so the same
// call gives the same history whatever the day.
namespace HistoryDemoData {

struct Window
{
    ProviderBrand provider;
    QString id;
    QString name;
    double duration;
    // The cycles end this many seconds after a whole number of durations since 1970.
    double phase;
};

inline QList<Window> windows()
{
    return {
        {ProviderBrand::codex, QStringLiteral("codex.primary"), QStringLiteral("5小时额度"), 18000.0, 4200.0},
        {ProviderBrand::codex, QStringLiteral("codex.secondary"), QStringLiteral("每周额度"), 604800.0, 190000.0},
        {ProviderBrand::claude, QStringLiteral("five_hour"), QStringLiteral("5小时额度"), 18000.0, 9600.0},
        {ProviderBrand::claude, QStringLiteral("seven_day"), QStringLiteral("每周额度"), 604800.0, 380000.0},
    };
}

// One Codex reading of a five-hour window `used` percent full, resetting three hours after `at`.
inline ProviderState codexReading(Date at, double used, const QString &windowId = QStringLiteral("primary.five_hour"))
{
    ProviderState state;
    state.name = QStringLiteral("Codex");
    QuotaWindow window;
    window.id = windowId;
    window.name = QStringLiteral("5 小时");
    window.usedPercent = used;
    window.resetsAt = at.addingSeconds(3 * 3600);
    window.durationSeconds = 5 * 3600;
    state.windows = {window};
    state.updatedAt = at;
    return state;
}

inline double cycleStart(const Window &window, double t)
{
    return std::floor((t - window.phase) / window.duration) * window.duration + window.phase;
}

// Awake for sixteen hours a day: 01:00 to 17:00 UTC, a morning to past midnight in China.
inline bool awake(double t)
{
    const double secondOfDay = std::fmod(std::fmod(t, 86400.0) + 86400.0, 86400.0);
    return secondOfDay >= 3600.0 && secondOfDay < 61200.0;
}

// The used percentage at `t`: rises to the cycle's own peak along a gentle curve.
inline double used(const Window &window, double t)
{
    const double start = cycleStart(window, t);
    std::mt19937 cycleRandom(static_cast<unsigned>(static_cast<qint64>(start) ^ qHash(window.id)));
    const double peak = 25.0 + 70.0 * std::uniform_real_distribution<double>(0.0, 1.0)(cycleRandom);
    const double share = (t - start) / window.duration;
    return std::round(10.0 * peak * std::pow(std::clamp(share, 0.0, 1.0), 0.7)) / 10.0;
}

// One record per `minutes` bucket in [from, to) while the user is awake.
inline QList<UsageHistoryRecord> records(const Window &window, double from, double to, int minutes)
{
    QList<UsageHistoryRecord> list;
    const double step = minutes * 60.0;
    const double sampleStep = std::min(step, 60.0);
    std::optional<double> previousAt;
    for (double bucket = std::floor(from / step) * step; bucket < to; bucket += step) {
        UsageHistoryRecord r;
        r.id = QUuid::createUuid();
        r.provider = window.provider;
        r.windowID = window.id;
        r.windowName = window.name;
        r.durationSeconds = window.duration;
        r.intervalStart = Date(bucket);
        r.intervalEnd = Date(bucket + step);
        r.intervalMinutes = minutes;
        bool any = false;
        for (double t = bucket + 5.0; t < bucket + step && t < to; t += sampleStep) {
            if (!awake(t))
                continue;
            const double value = used(window, t);
            if (!any) {
                r.firstObservedAt = Date(t);
                r.peakUsedPercent = value;
                r.peakObservedAt = Date(t);
            }
            if (previousAt && cycleStart(window, *previousAt) != cycleStart(window, t)) {
                HistoryResetEvent drop;
                drop.id = QUuid::createUuid();
                drop.kind = HistoryResetEvent::Kind::usageDrop;
                drop.observedAt = Date(t);
                drop.previousObservedAt = Date(*previousAt);
                drop.previousUsedPercent = used(window, *previousAt);
                drop.usedPercent = value;
                drop.previousResetsAt = Date(cycleStart(window, *previousAt) + window.duration);
                drop.resetsAt = Date(cycleStart(window, t) + window.duration);
                r.resetEvents.append(drop);
            }
            if (value > r.peakUsedPercent) {
                r.peakUsedPercent = value;
                r.peakObservedAt = Date(t);
            }
            r.lastObservedAt = Date(t);
            r.lastUsedPercent = value;
            r.resetsAt = Date(cycleStart(window, t) + window.duration);
            ++r.sampleCount;
            any = true;
            previousAt = t;
        }
        if (any)
            list.append(r);
    }
    return list;
}

// Every window over the `days` before `now`: the last two days at `recentMinutes`,
// the month before at 15 minutes, earlier days hourly.
inline QList<UsageHistoryRecord> history(Date now, int days, int recentMinutes = 5)
{
    const double end = now.secondsSince1970();
    const double start = end - days * 86400.0;
    const double recent = std::max(start, end - 2 * 86400.0);
    const double month = std::max(start, end - 32 * 86400.0);
    QList<UsageHistoryRecord> all;
    for (const Window &window : windows()) {
        all += records(window, start, month, 60);
        all += records(window, month, recent, 15);
        all += records(window, recent, end, recentMinutes);
    }
    return all;
}

// The live reading of one provider at `now`, as the quota probes would give it.
inline ProviderState live(ProviderBrand provider, Date now)
{
    ProviderState state;
    state.name = provider == ProviderBrand::codex ? QStringLiteral("Codex") : QStringLiteral("Claude");
    for (const Window &window : windows()) {
        if (window.provider != provider)
            continue;
        QuotaWindow w;
        w.id = window.id;
        w.name = window.name;
        w.usedPercent = used(window, now.secondsSince1970());
        w.resetsAt = Date(cycleStart(window, now.secondsSince1970()) + window.duration);
        w.durationSeconds = window.duration;
        state.windows.append(w);
    }
    state.updatedAt = now;
    return state;
}

// The website's forecast of the Codex five-hour reset: an hour before the official one, high confidence.
inline ResetNewsState forecast(Date now)
{
    const Window &codex = windows().constFirst();
    const Date official(cycleStart(codex, now.secondsSince1970()) + codex.duration);
    const Date target = std::max(official.addingSeconds(-3600.0), now.addingSeconds(600.0));
    ResetNewsState news;
    news.headline = QStringLiteral("预计提前重置");
    news.updatedAt = now;
    news.reference
        = WebsiteResetReference(now.addingSeconds(-1800.0), target, target.addingSeconds(-900.0),
                                target.addingSeconds(900.0), WebsiteResetReference::TargetKind::forecastWindow, 80.0);
    return news;
}

} // namespace HistoryDemoData
