#pragma once

#include "quota/ProviderBrand.h"

#include <QObject>
#include <QString>
#include <optional>

// What a brand icon shows of one provider's local activity.
struct ProviderBrandActivity final
{
    // Seconds for one full turn; nothing, not finite or not positive stands still.
    std::optional<double> rotationDuration;
    // The icon's tooltip.
    QString helpText;

    bool operator==(const ProviderBrandActivity &) const = default;
};

// Where brand icons read activity from: the application's activity store
// implements it. Main thread only; `activityChanged` is emitted after the
// provider's activity really changed.
class ProviderBrandActivitySource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual ProviderBrandActivity activity(ProviderBrand brand) const = 0;

signals:
    void activityChanged(ProviderBrand brand);
};
