#pragma once

#include "activity/ActivityWorkerCore.h"

#include <QThread>
#include <functional>
#include <memory>

class ActivityWorkerThreadHost;

// How the activity store drives its background reader.
class ProviderActivityWorkerControl
{
public:
    using Callback = std::function<void(const ProviderActivityPair &)>;
    virtual ~ProviderActivityWorkerControl() = default;
    // Returns at once; the (re)start runs on the worker's thread and ends
    // with an immediate read. The callback is called there.
    virtual void start(Callback callback) = 0;
    // Returns at once; a read under way is cut short and the worker's
    // thread cancels everything.
    virtual void stop() = 0;
};

// Gathers local activity on a thread of its own ("local.kavelin.activity"):
// both probes and the telemetry, read again on a poll timer (5 s while a task
// runs, else 15 s), on changes of the paths the probes name and on telemetry
// events, all through one debounced request.
class ProviderActivityWorker final : public ProviderActivityWorkerControl
{
public:
    struct Services
    {
        std::unique_ptr<ProviderActivityProbes> probes;
        // Null: no telemetry. Not owned; must outlive the worker.
        ClaudeTelemetrySource *telemetry = nullptr;
        // Defaults: the user defaults, the system clock and a monotonic clock.
        std::function<ActivityCollectionSettings()> settings;
        std::function<double()> now;
        std::function<double()> uptime;
    };

    explicit ProviderActivityWorker(Services services);
    ~ProviderActivityWorker() override;

    void start(Callback callback) override;
    void stop() override;

private:
    QThread m_thread;
    ActivityWorkerThreadHost *m_host = nullptr;
    // Owned by the host; interrupted from the calling thread, where the host's queue cannot reach a read under way.
    ProviderActivityProbes *m_probes = nullptr;
};
