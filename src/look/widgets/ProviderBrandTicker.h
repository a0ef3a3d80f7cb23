#pragma once

#include "quota/ProviderBrand.h"

#include <QHash>
#include <optional>

class ProviderBrandLayerView;
class QTimer;

// The frames of a brand's icons. One timer serves every brand: it runs only
// while some icon is seen turning, at the rate the fastest of them needs, so
// a window showing two turning icons draws them in the same frames rather
// than a frame for each. An icon that needs fewer frames sits out the ticks
// that come before its own; a still, hidden or minimised icon keeps no timer
// alive.
class ProviderBrandTicker final
{
public:
    ProviderBrandTicker(const ProviderBrandTicker &) = delete;
    ProviderBrandTicker &operator=(const ProviderBrandTicker &) = delete;

    static ProviderBrandTicker &forBrand(ProviderBrand brand);

    // Milliseconds between frames: a step of 3° of a turn for a spinning
    // icon, held between 34 ms (30 frames a second, as many as a logo of
    // 16–20 px needs at the fastest period) and 100 ms; 34 ms while turning
    // back upright.
    static int frameInterval(std::optional<double> rotationDuration);

    void subscribe(ProviderBrandLayerView *view, int intervalMs);
    void unsubscribe(ProviderBrandLayerView *view);

    // Whether some icon of the brand gets frames, and how often the most
    // demanding one asks for them (0 while none does).
    bool isRunning() const;
    int interval() const;
    qsizetype subscriberCount() const { return m_views.size(); }

private:
    struct Subscription
    {
        int intervalMs;
        // Media time of the view's last frame, or of its subscription.
        double lastFrameAt;
    };

    ProviderBrandTicker() = default;
    static QTimer &frameTimer();
    static void retime();
    static void tick();
    void advance(double now, int tickMs);

    QHash<ProviderBrandLayerView *, Subscription> m_views;
};
