/*
 * Works out the wall-clock time at which the system booted, and keeps the first figure seen in
 * each boot in a small record file so that every later reader gets the same value. The record is
 * keyed by the kernel's boot id and holds that id, one space, the number and a newline. stable()
 * takes the record when it matches this boot. Otherwise it uses current() and, if allowed, writes
 * that figure through writeRecord. Any failure to read the boot id or the record falls back to the
 * kernel's figure.
 */
#include "platform/hook/BootTime.h"

#include "platform/hook/PrivateFile.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <ctime>
#include <unistd.h>

namespace {

// A record needs only an id, a space and a number, so this is ample; a larger file fails to read
// and counts as no record.
constexpr size_t recordLimit = 256;

std::optional<std::string> currentBootId()
{
    try {
        std::string id = PrivateFile::readAll("/proc/sys/kernel/random/boot_id", 128);
        // Trailing newline and spaces are dropped so the id compares equal to the one recordText
        // writes into records.
        while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
            id.pop_back();
        if (id.empty())
            return std::nullopt;
        return id;
    } catch (const std::system_error &) {
        return std::nullopt;
    }
}

std::optional<std::string> readRecord(const std::string &path)
{
    try {
        return PrivateFile::readAll(path, recordLimit);
    } catch (const std::system_error &) {
        return std::nullopt;
    }
}

// Writes the record unless another process wrote one for this boot first; returns the value that holds.
double writeRecord(const std::string &path, bool replaceExisting, std::string_view bootId, double bootTime)
{
    const std::string text = BootTime::recordText(bootId, bootTime);
    try {
        if (replaceExisting) {
            // A file was found that is not this boot's record, so it is replaced by rename rather
            // than created by link.
            PrivateFile::replaceThrough(path, PrivateFile::temporaryPathFor(path), text);
        } else if (!PrivateFile::createThrough(path, PrivateFile::temporaryPathFor(path), text)) {
            // Of two first writers one record wins, and both use it.
            if (const auto existing = readRecord(path)) {
                // The record that won is checked against our boot id; if it does not parse, this
                // process keeps its own figure.
                if (const auto recorded = BootTime::parseRecord(*existing, bootId))
                    return *recorded;
            }
        }
    } catch (const std::system_error &) {
        // Without a record this process still has the kernel's figure.
    }
    return bootTime;
}

} // namespace

double BootTime::current()
{
    timespec real = {};
    timespec boot = {};
    ::clock_gettime(CLOCK_REALTIME, &real);
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    // Seconds and nanoseconds are subtracted apart so a smaller nanosecond part borrows: real 1000
    // s 200 ms minus boot 400 s 500 ms gives 599 700 000 000 ns, which becomes 599; a negative
    // total rounds down too, so -1.5 s gives -2.
    const long long nanoseconds = (static_cast<long long>(real.tv_sec) - boot.tv_sec) * 1000000000LL
        + (static_cast<long long>(real.tv_nsec) - boot.tv_nsec);
    // Whole seconds, as the kernel reports its boot time: the same figure for
    // every reader until the clock is stepped.
    return static_cast<double>(nanoseconds >= 0 ? nanoseconds / 1000000000LL
                                                : -((-nanoseconds + 999999999LL) / 1000000000LL));
}

std::string BootTime::recordText(std::string_view bootId, double bootTime)
{
    char number[64];
    const auto result = std::to_chars(number, number + sizeof number, bootTime);
    // to_chars writes the shortest text that reads back as the same double, which parseRecord's
    // from_chars accepts.
    return std::string(bootId) + " " + std::string(number, result.ptr) + "\n";
}

std::optional<double> BootTime::parseRecord(std::string_view text, std::string_view bootId)
{
    // A record without its final newline counts as incomplete and is ignored.
    if (!text.ends_with('\n'))
        return std::nullopt;
    text.remove_suffix(1);
    const size_t space = text.find(' ');
    // A record of an earlier boot has another id before the space and is ignored, so it gets
    // replaced.
    if (space == std::string_view::npos || text.substr(0, space) != bootId)
        return std::nullopt;
    const std::string_view number = text.substr(space + 1);
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // An empty number, trailing text, a non-finite value or a value of zero or less all count as
    // no record.
    if (error != std::errc() || end != number.data() + number.size() || number.empty() || !std::isfinite(value)
        || value <= 0)
        return std::nullopt;
    return value;
}

double BootTime::stable(const std::string &recordPath, bool mayWriteRecord)
{
    const double now = current();
    const auto bootId = currentBootId();
    // Without a boot id no record can be matched to this boot, so nothing is read or written.
    if (!bootId)
        return now;
    const auto text = readRecord(recordPath);
    if (text) {
        if (const auto recorded = parseRecord(*text, *bootId))
            return *recorded;
    }
    if (!mayWriteRecord)
        return now;
    // Whether any text was read tells writeRecord to replace a file already there, or to create
    // one by link, which loses to another process that created it first.
    return writeRecord(recordPath, text.has_value(), *bootId, now);
}
