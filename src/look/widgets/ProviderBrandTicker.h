#pragma once

#include "quota/ProviderBrand.h"

#include <QHash>
#include <QObject>
#include <QTimer>
#include <optional>

class ProviderBrandLayerView;

// One repaint timer per brand, shared by that brand's icons. It runs only
// while some icon of the brand is seen turning, at the rate the fastest of
// them needs; a still, hidden or minimised icon keeps no timer alive.
class ProviderBrandTicker final : public QObject
{
    Q_OBJECT

public:
    static ProviderBrandTicker &forBrand(ProviderBrand brand);

    // Milliseconds between frames: a step of 3° of a turn for a spinning
    // icon, held between 16 and 100 ms; 16 ms while turning back upright.
    static int frameInterval(std::optional<double> rotationDuration);

    void subscribe(ProviderBrandLayerView *view, int intervalMs);
    void unsubscribe(ProviderBrandLayerView *view);

    bool isRunning() const { return m_timer.isActive(); }
    int interval() const { return m_timer.interval(); }
    qsizetype subscriberCount() const { return m_views.size(); }

private:
    ProviderBrandTicker();
    void retime();
    void tick();

    QTimer m_timer;
    QHash<ProviderBrandLayerView *, int> m_views;
};
