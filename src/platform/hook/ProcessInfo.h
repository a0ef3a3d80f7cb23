#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// What the process table tells about one process, read from /proc. A process
// that has ended, or that belongs to another user where /proc hides it,
// yields nothing.
namespace ProcessInfo {

struct Status final
{
    pid_t parent = 0;
    // Start time in clock ticks since boot (suspend included).
    unsigned long long startTicks = 0;
};

std::optional<Status> status(pid_t pid);
// The parsing of one /proc/PID/stat text, apart for the tests.
std::optional<Status> parseStat(std::string_view text);

// The executable's path. When the file was replaced or removed since the
// process started (an update), the path it was started from.
std::optional<std::string> executablePath(pid_t pid);

// The wall-clock start time in seconds since 1970, given the boot time from
// BootTime::stable: the same value for every process that asks during one
// boot, to the microsecond.
double startTime(double bootTime, unsigned long long startTicks);
std::optional<double> startTime(pid_t pid, double bootTime);

} // namespace ProcessInfo
