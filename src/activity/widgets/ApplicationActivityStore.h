#pragma once

#include "activity/ProviderActivityStore.h"

#include <memory>

// The running application's activity store: the probes of the user's home
// folder and the shared telemetry receiver. Made once, by the quota store.
namespace ApplicationActivityStore {
std::unique_ptr<ProviderActivityStore> make();
} // namespace ApplicationActivityStore
