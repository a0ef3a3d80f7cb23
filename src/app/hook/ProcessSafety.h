#pragma once

// Process-wide settings applied once at start in every role but the hook:
// a write to a closed pipe fails instead of ending the process, and the
// open-files soft limit is raised to min(hard limit, 4096).
namespace ProcessSafety {
void configure();
// The new soft limit for the given limits, or the soft one unchanged.
unsigned long long softLimitTarget(unsigned long long soft, unsigned long long hard);
} // namespace ProcessSafety
