#include "look/widgets/ProviderBrandTicker.h"

#include "look/widgets/ProviderBrandLayerView.h"

#include <algorithm>
#include <cmath>

ProviderBrandTicker &ProviderBrandTicker::forBrand(ProviderBrand brand)
{
    // Never destroyed: a timer must not outlive the application object's thread data.
    static ProviderBrandTicker *tickers[2] = {new ProviderBrandTicker, new ProviderBrandTicker};
    return *tickers[providerBrandIndex(brand)];
}

ProviderBrandTicker::ProviderBrandTicker()
{
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ProviderBrandTicker::tick);
}

int ProviderBrandTicker::frameInterval(std::optional<double> rotationDuration)
{
    constexpr int fastest = 16;
    constexpr int slowest = 100;
    constexpr double framesPerTurn = 120.0;
    if (!rotationDuration || !std::isfinite(*rotationDuration) || !(*rotationDuration > 0.0))
        return fastest;
    const double milliseconds = *rotationDuration * 1000.0 / framesPerTurn;
    return static_cast<int>(std::clamp(milliseconds, double(fastest), double(slowest)));
}

void ProviderBrandTicker::subscribe(ProviderBrandLayerView *view, int intervalMs)
{
    const auto found = m_views.constFind(view);
    if (found != m_views.cend() && *found == intervalMs)
        return;
    m_views.insert(view, intervalMs);
    retime();
}

void ProviderBrandTicker::unsubscribe(ProviderBrandLayerView *view)
{
    if (m_views.remove(view))
        retime();
}

void ProviderBrandTicker::retime()
{
    if (m_views.isEmpty()) {
        m_timer.stop();
        return;
    }
    const int interval = *std::min_element(m_views.cbegin(), m_views.cend());
    if (!m_timer.isActive() || m_timer.interval() != interval)
        m_timer.start(interval);
}

void ProviderBrandTicker::tick()
{
    // A view may leave the list while it advances.
    const QList<ProviderBrandLayerView *> views = m_views.keys();
    for (ProviderBrandLayerView *view : views) {
        if (m_views.contains(view))
            view->advanceFrame();
    }
}
