/*
 * Names, hashes, reads and writes the shared activity files, and finds which ancestor process owns
 * a hook call. hash and validHash produce and check the 64-character keys, and the file helpers
 * delegate to PrivateFile. ancestorClaudeOwner walks parent pids through a ProcessTable, whose
 * functions can be replaced. It identifies the owner by the process's executable path and dates it
 * from the boot time.
 */
#include "activity/hook/ClaudeActivityFiles.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <nettle/sha2.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int ancestorLimit = 16;

// Accepts exactly three dot-separated, non-empty runs of digits, such as 2.1.0. The strings 2.1,
// 2..1, .2.1.0 and 2.1.0. all fail.
bool isVersionNumber(std::string_view text)
{
    int parts = 0;
    size_t digits = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '.' && digits > 0 && parts < 2) {
            ++parts;
            digits = 0;
        } else {
            return false;
        }
    }
    return parts == 2 && digits > 0;
}

} // namespace

std::string ClaudeActivityFiles::activityDirectory(const std::string &homeDirectory)
{
    return homeDirectory + "/.claude/kavelin/activity";
}

std::string ClaudeActivityFiles::bootTimeRecord(const std::string &activityDirectory)
{
    return activityDirectory + "/boot-time";
}

std::string ClaudeActivityFiles::hash(std::string_view text)
{
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, text.size(), reinterpret_cast<const uint8_t *>(text.data()));
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    // Each byte becomes two lowercase hex digits, high nibble first, giving 64 characters.
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * sizeof digest);
    for (const uint8_t byte : digest) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0x0F]);
    }
    return hex;
}

bool ClaudeActivityFiles::validHash(std::string_view text)
{
    // A table: a large snapshot holds hundreds of keys, checked on every event.
    static constexpr auto lowercaseHex = [] {
        std::array<bool, 256> table {};
        for (const char c : std::string_view("0123456789abcdef"))
            table[static_cast<unsigned char>(c)] = true;
        return table;
    }();
    if (text.size() != 64)
        return false;
    // Bytes above 127 index the table through unsigned char and read false.
    bool valid = true;
    for (const char c : text)
        valid &= lowercaseHex[static_cast<unsigned char>(c)];
    return valid;
}

std::optional<struct stat> ClaudeActivityFiles::regularFile(const std::string &path)
{
    return PrivateFile::regularFileStatus(path);
}

void ClaudeActivityFiles::ensureDirectory(const std::string &path)
{
    PrivateFile::ensureDirectory(path);
    // lstat does not follow links, so a link where the folder should be fails with ENOTDIR.
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0)
        PrivateFile::throwErrno(errno, "lstat", path);
    if (!S_ISDIR(status.st_mode))
        PrivateFile::throwErrno(ENOTDIR, "mkdir", path);
}

std::optional<std::string> ClaudeActivityFiles::boundedRead(const std::string &path, size_t maximumBytes)
{
    return PrivateFile::readCapped(path, maximumBytes);
}

std::optional<ClaudeActivitySnapshot> ClaudeActivityFiles::read(const std::string &path)
{
    const auto bytes = boundedRead(path, ClaudeActivitySnapshot::maximumFileSize);
    if (!bytes)
        return std::nullopt;
    auto snapshot = ClaudeActivitySnapshot::decoded(*bytes);
    // A decoded snapshot outside its valid ranges counts as absent, the same as a missing file.
    if (!snapshot || !snapshot->isValid())
        return std::nullopt;
    return snapshot;
}

void ClaudeActivityFiles::atomicWrite(std::string_view bytes, const std::string &target)
{
    // The temporary name is random for each write, so concurrent writers in one folder do not
    // share a temporary file.
    PrivateFile::replaceThrough(target, PrivateFile::folderOf(target) + "/.write-" + PrivateFile::randomUuid(), bytes);
}

bool ClaudeActivityFiles::isClaudeExecutablePath(std::string_view path)
{
    std::vector<std::string_view> components;
    size_t start = 0;
    // Splits on '/' and skips the empty components left by leading, trailing or repeated slashes.
    // Looping up to path.size() takes the last component. Example: /a//b/ gives a and b.
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        if (end > start)
            components.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    if (components.empty())
        return false;
    const std::string_view last = components.back();
    if (last == "claude")
        return true;
    if (!isVersionNumber(last))
        return false;
    const auto has = [&](std::string_view name) {
        return std::find(components.begin(), components.end(), name) != components.end();
    };
    // These folder names may appear anywhere in the path, not only directly above the version.
    return has("claude-code") || (has("claude") && has("versions"));
}

ClaudeActivityFiles::ProcessTable ClaudeActivityFiles::systemProcessTable(double bootTime)
{
    return ProcessTable {[](pid_t pid) { return ProcessInfo::status(pid); },
                         [](pid_t pid) { return ProcessInfo::executablePath(pid); }, bootTime};
}

std::optional<ClaudeActivityOwner> ClaudeActivityFiles::ancestorClaudeOwner(pid_t parent, const ProcessTable &table)
{
    pid_t pid = parent;
    // The walk stops at pid 1 or below, and after 16 processes.
    for (int examined = 0; examined < ancestorLimit && pid > 1; ++examined) {
        const auto status = table.status(pid);
        // An unreadable process ends the search rather than skipping to an unknown parent.
        if (!status)
            return std::nullopt;
        const auto path = table.executablePath(pid);
        if (path && isClaudeExecutablePath(*path)) {
            // Read again: the start time must be the one of the process whose path matched.
            const auto confirmed = table.status(pid);
            if (!confirmed)
                return std::nullopt;
            // The start time, from boot time and start ticks, tells this process apart from a
            // later one reusing the pid.
            return ClaudeActivityOwner {pid, ProcessInfo::startTime(table.bootTime, confirmed->startTicks)};
        }
        pid = status->parent;
    }
    return std::nullopt;
}

std::optional<ClaudeActivityOwner> ClaudeActivityFiles::ancestorClaudeOwner(double bootTime)
{
    return ancestorClaudeOwner(::getppid(), systemProcessTable(bootTime));
}
