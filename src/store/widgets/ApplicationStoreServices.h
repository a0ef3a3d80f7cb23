#pragma once

#include "store/KavelinStoreServices.h"

// The store's services in the running application: the real tools of
// `KavelinStoreServices::standard()` and the reset-status website's shared
// client. It names the network client, so it lives in the application module.
namespace ApplicationStoreServices {
KavelinStoreServices make();
} // namespace ApplicationStoreServices
