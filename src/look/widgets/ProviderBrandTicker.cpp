/*
 * Drives the frames of every turning brand icon from one shared precise timer. A view subscribes
 * to its brand's ticker with the interval it wants. Each change to a subscription calls retime,
 * which runs the timer at the shortest interval any brand asks for, or stops it when no brand has
 * a view. On each timeout, tick reads the media time once and passes it to every brand's advance,
 * which frames only the views whose own interval has come round.
 */
#include "look/widgets/ProviderBrandTicker.h"

#include "look/ProviderBrandRotationClock.h"
#include "look/widgets/ProviderBrandLayerView.h"

#include <QTimer>
#include <algorithm>
#include <cmath>
#include <limits>

ProviderBrandTicker &ProviderBrandTicker::forBrand(ProviderBrand brand)
{
    // Never destroyed: a timer must not outlive the application object's thread data.
    static ProviderBrandTicker *tickers[2] = {new ProviderBrandTicker, new ProviderBrandTicker};
    // providerBrandIndex must give 0 or 1, since the array holds exactly two tickers.
    return *tickers[providerBrandIndex(brand)];
}

QTimer &ProviderBrandTicker::frameTimer()
{
    static QTimer *timer = [] {
        auto *created = new QTimer;
        created->setTimerType(Qt::PreciseTimer);
        QObject::connect(created, &QTimer::timeout, &ProviderBrandTicker::tick);
        return created;
    }();
    return *timer;
}

int ProviderBrandTicker::frameInterval(std::optional<double> rotationDuration)
{
    // 1000 / 30 rounded up: never more than 30 frames a second.
    constexpr int fastest = 34;
    constexpr int slowest = 100;
    constexpr double framesPerTurn = 120.0;
    if (!rotationDuration || !std::isfinite(*rotationDuration) || !(*rotationDuration > 0.0))
        return fastest;
    // Example: a 2 s turn gives 2000 / 120 ≈ 16.7 ms, raised to 34. A 5 s turn gives 41.67,
    // truncated to 41. A 15 s turn is capped at 100.
    const double milliseconds = *rotationDuration * 1000.0 / framesPerTurn;
    return static_cast<int>(std::clamp(milliseconds, double(fastest), double(slowest)));
}

bool ProviderBrandTicker::isRunning() const
{
    return !m_views.isEmpty() && frameTimer().isActive();
}

int ProviderBrandTicker::interval() const
{
    // Zero means no subscriber; the first view's interval seeds the minimum, and after that the
    // smallest wins.
    int shortest = 0;
    for (const Subscription &subscription : m_views)
        shortest = shortest == 0 ? subscription.intervalMs : std::min(shortest, subscription.intervalMs);
    return shortest;
}

void ProviderBrandTicker::subscribe(ProviderBrandLayerView *view, int intervalMs)
{
    const auto found = m_views.find(view);
    if (found != m_views.end()) {
        if (found->intervalMs == intervalMs)
            return;
        found->intervalMs = intervalMs;
    } else {
        // A new view's clock starts now, so its first frame waits about its own interval.
        m_views.insert(view, {intervalMs, ProviderBrandRotationClock::mediaTime()});
    }
    retime();
}

void ProviderBrandTicker::unsubscribe(ProviderBrandLayerView *view)
{
    if (m_views.remove(view))
        retime();
}

void ProviderBrandTicker::retime()
{
    // Every brand is scanned because the timer is shared; max() survives only when no brand has a
    // view.
    int shortest = std::numeric_limits<int>::max();
    for (ProviderBrand brand : allProviderBrands) {
        if (const int interval = forBrand(brand).interval(); interval > 0)
            shortest = std::min(shortest, interval);
    }
    // Restarting only when the interval changes keeps the timer's phase when the same interval is
    // asked for again.
    QTimer &timer = frameTimer();
    if (shortest == std::numeric_limits<int>::max())
        timer.stop();
    else if (!timer.isActive() || timer.interval() != shortest)
        timer.start(shortest);
}

void ProviderBrandTicker::tick()
{
    const double now = ProviderBrandRotationClock::mediaTime();
    const int tickMs = frameTimer().interval();
    for (ProviderBrand brand : allProviderBrands)
        forBrand(brand).advance(now, tickMs);
}

void ProviderBrandTicker::advance(double now, int tickMs)
{
    // A view may leave the list while it advances.
    const QList<ProviderBrandLayerView *> views = m_views.keys();
    // Example: with 34 ms ticks, a view wanting 100 ms frames once 83 ms have passed. That is the
    // third tick, at about 102 ms, not the fourth at 136 ms.
    for (ProviderBrandLayerView *view : views) {
        const auto found = m_views.find(view);
        if (found == m_views.end())
            continue;
        // A view that asks for fewer frames than the ticks bring takes the
        // tick nearest its own time; the timer's jitter never makes it skip one.
        if ((now - found->lastFrameAt) * 1000.0 < found->intervalMs - tickMs / 2.0)
            continue;
        // This is stored before advanceFrame, because that call may remove entries and invalidate
        // this iterator.
        found->lastFrameAt = now;
        view->advanceFrame();
    }
}
