/*
 * Builds the running application's activity store. Its worker gets local probes rooted at the home
 * folder and the shared telemetry receiver, and its diagnostics callback takes the receiver's
 * snapshot in seconds since 1970.
 */
#include "activity/widgets/ApplicationActivityStore.h"

#include "activity/LocalActivityProbes.h"
#include "activity/widgets/ClaudeTelemetryReceiver.h"
#include "platform/Paths.h"

std::unique_ptr<ProviderActivityStore> ApplicationActivityStore::make()
{
    ProviderActivityWorker::Services worker;
    worker.probes = std::make_unique<LocalActivityProbes>(Paths::homeDirectory().toStdString());
    worker.telemetry = &ClaudeTelemetryReceiver::shared();
    ProviderActivityStore::Services services;
    services.worker = std::make_unique<ProviderActivityWorker>(std::move(worker));
    services.telemetryDiagnostics
        = [](Date now) { return ClaudeTelemetryReceiver::shared().diagnosticSnapshot(now.secondsSince1970()); };
    return std::make_unique<ProviderActivityStore>(std::move(services));
}
