#pragma once

#include "activity/ProviderActivityWorker.h"
#include "activity/QuotaInference.h"
#include "platform/Date.h"
#include "quota/ProviderBrandActivitySource.h"
#include "store/QuotaActivitySink.h"

#include <QJsonObject>
#include <QMetaObject>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>

// Publishes the local activity of both providers on the main thread, for the
// brand icons and the diagnostics. It owns the activity worker and applies
// its results only while started, awake and of the current generation; it
// folds in the consumption rate inferred from quota readings, with one expiry
// timer per provider for the estimate being shown; it pauses collection while
// the machine sleeps and starts it afresh on waking and when the wall clock is
// set. A state is assigned (and `activityChanged` emitted) only when it
// really changed.
class ProviderActivityStore final : public ProviderBrandActivitySource, public QuotaActivitySink
{
    Q_OBJECT

public:
    struct Services
    {
        std::unique_ptr<ProviderActivityWorkerControl> worker;
        // Defaults: the system clock and the user defaults.
        Clock clock;
        std::function<ActivityCollectionSettings()> settings;
        // The telemetry receiver's diagnostics at a time; null when absent.
        std::function<QJsonObject(Date)> telemetryDiagnostics;
    };

    explicit ProviderActivityStore(Services services);
    ~ProviderActivityStore() override;

    void start() override;
    // Clears all local and inferred activity; harmless in any state.
    void stop() override;
    void observeCodexQuota(const ProviderState &codex, Date at) override;
    void observeCodexQuotaFailure(Date at) override;
    void observeClaudeQuota(const ProviderState &claude, Date at) override;
    void observeClaudeQuotaFailure(ClaudeUsageError error, Date at) override;
    void resetClaudeQuota() override;

    const ProviderActivityState &codex() const { return m_published[0]; }
    const ProviderActivityState &claude() const { return m_published[1]; }
    const ProviderActivityState &state(ProviderBrand brand) const { return m_published[providerBrandIndex(brand)]; }
    ProviderBrandActivity activity(ProviderBrand brand) const override;

    bool isStarted() const { return m_started; }
    bool isSleeping() const { return m_sleeping; }
    int generation() const { return m_generation; }
    const QuotaInference &inference(ProviderBrand brand) const { return m_inference[providerBrandIndex(brand)]; }
    bool expiryScheduled(ProviderBrand brand) const { return m_expiry[providerBrandIndex(brand)]->isActive(); }

    // What the activity status request reports of the store.
    QJsonObject diagnosticSnapshot() const;
    // One state as the diagnostics write it.
    static QJsonObject stateDictionary(const ProviderActivityState &state);

    static constexpr const char *disabledNote = "Claude 活动采集已停用";

private:
    void resumeWorker();
    void deliver(int generation, const ProviderActivityPair &pair);
    void observeLocalActivity(const ProviderActivityPair &pair);
    void publish(Date now);
    ProviderActivityState merged(ProviderBrand brand, Date now) const;
    void rescheduleExpiry(ProviderBrand brand, Date now);
    void cancelExpiry(ProviderBrand brand);
    void expiryFired(ProviderBrand brand);
    void resetQuotaInference();
    void dropExpiredEstimate(ProviderBrand brand, Date at);
    void sleep();
    void wake();
    void clockChanged();
    Date now() const;
    bool claudeDisabled() const;

    Services m_services;
    std::array<ProviderActivityState, 2> m_published;
    std::array<ProviderActivityState, 2> m_local;
    std::array<QuotaInference, 2> m_inference;
    std::array<std::unique_ptr<QTimer>, 2> m_expiry;
    std::array<Date, 2> m_expiryLease;
    bool m_started = false;
    bool m_sleeping = false;
    int m_generation = 0;
    std::vector<QMetaObject::Connection> m_notifications;
};
