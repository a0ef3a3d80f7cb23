#pragma once

// Passes logind's PrepareForSleep signal from the system bus on to
// SystemEvents. Call once on the main thread at application start; later
// calls do nothing. False when there is no system bus to listen on.
namespace LogindSleepMonitor {

bool start();

} // namespace LogindSleepMonitor
