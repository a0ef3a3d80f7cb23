#pragma once

#include <optional>
#include <string>
#include <string_view>

// The wall-clock time at which the system booted, as one value for the whole
// boot. The kernel's own figure (realtime minus boot time) moves whenever the
// wall clock is stepped, which would make a process's start time differ
// between a process that computed it before the step and one after. So the
// first value of a boot is kept in a small record file, keyed by the boot id,
// and every later reader takes it from there.
namespace BootTime {

// The boot time from the record at `recordPath` when it belongs to this boot;
// otherwise the kernel's figure in whole seconds, written to the record first
// when `mayWriteRecord` (a failed write only loses the record).
double stable(const std::string &recordPath, bool mayWriteRecord);

// The kernel's figure now, in whole seconds.
double current();

// The record's text and its reading, apart for the tests.
std::string recordText(std::string_view bootId, double bootTime);
std::optional<double> parseRecord(std::string_view text, std::string_view bootId);

} // namespace BootTime
