/*
 * Reads /proc/PID/stat and /proc/PID/exe for one process, and turns the stat text into the parent
 * and the start ticks, and the ticks plus a boot time into wall-clock seconds. status opens the
 * stat file through PrivateFile, reads once into a stack buffer and hands the text to parseStat.
 * Any system_error there becomes nothing. startTime(pid, bootTime) chains status into the
 * arithmetic overload.
 */
#include "platform/hook/ProcessInfo.h"

#include "platform/hook/PrivateFile.h"

#include <charconv>
#include <cmath>
#include <unistd.h>

namespace {

std::string procPath(pid_t pid, const char *entry)
{
    return "/proc/" + std::to_string(pid) + "/" + entry;
}

// Skips leading spaces and returns the text up to the next space, leaving `rest` at that space. It
// returns an empty field only once `rest` is used up.
std::string_view nextField(std::string_view &rest)
{
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    const size_t end = rest.find(' ');
    const std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return field;
}

// Accepts only non-empty text that is a number from its first byte to its last.
template<typename Number> bool parseNumber(std::string_view text, Number &out)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

} // namespace

std::optional<ProcessInfo::Status> ProcessInfo::parseStat(std::string_view text)
{
    // The command name in parentheses may itself hold spaces and parentheses.
    const size_t close = text.rfind(')');
    if (close == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = text.substr(close + 1);
    // Without this, a line whose 22nd field is its last would give "22\n", which parseNumber
    // refuses.
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == ' '))
        rest.remove_suffix(1);
    // Fields after the name: state (3), parent (4), ... start time (22).
    std::string_view fields[20];
    // fields[0] is field 3, so fields[1] is the parent (4) and fields[19] the start time (22).
    // Fewer than 20 fields after the name answer nothing.
    for (std::string_view &field : fields) {
        field = nextField(rest);
        if (field.empty())
            return std::nullopt;
    }
    Status result;
    if (!parseNumber(fields[1], result.parent) || !parseNumber(fields[19], result.startTicks))
        return std::nullopt;
    return result;
}

std::optional<ProcessInfo::Status> ProcessInfo::status(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    const std::string path = procPath(pid, "stat");
    try {
        const PrivateFile::Descriptor fd = PrivateFile::openForReading(path);
        char buffer[1024];
        // One read only: a longer text is parsed as cut at 1024 bytes.
        const size_t count = PrivateFile::readSome(fd, buffer, sizeof buffer, path);
        return parseStat(std::string_view(buffer, count));
    } catch (const std::system_error &) {
        return std::nullopt;
    }
}

std::optional<std::string> ProcessInfo::executablePath(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    char buffer[4096];
    // readlink does not terminate the buffer, and a result that fills it may be truncated, so that
    // answers nothing.
    const ssize_t length = ::readlink(procPath(pid, "exe").c_str(), buffer, sizeof buffer);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer)
        return std::nullopt;
    std::string path(buffer, static_cast<size_t>(length));
    // The kernel marks an executable removed since the start; the name stays meaningful.
    constexpr std::string_view removed = " (deleted)";
    // The length test keeps a path that is " (deleted)" and nothing else.
    if (path.size() > removed.size() && path.ends_with(removed))
        path.resize(path.size() - removed.size());
    return path;
}

double ProcessInfo::startTime(double bootTime, unsigned long long startTicks)
{
    // Asked once. 100 is used when sysconf fails.
    static const long ticksPerSecond = [] {
        const long value = ::sysconf(_SC_CLK_TCK);
        return value > 0 ? value : 100;
    }();
    const double seconds = bootTime + static_cast<double>(startTicks) / static_cast<double>(ticksPerSecond);
    // Rounded so that every caller gets the same microsecond: boot 1700000000.25 plus 12345 ticks
    // at 100 per second gives 1700000123.7.
    return std::round(seconds * 1e6) / 1e6;
}

std::optional<double> ProcessInfo::startTime(pid_t pid, double bootTime)
{
    const auto found = status(pid);
    if (!found)
        return std::nullopt;
    return startTime(bootTime, found->startTicks);
}
