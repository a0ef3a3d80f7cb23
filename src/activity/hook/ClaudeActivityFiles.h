#pragma once

#include "activity/hook/ClaudeActivitySnapshot.h"
#include "platform/hook/PrivateFile.h"
#include "platform/hook/ProcessInfo.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>

// The files the hook processes and the application share: session snapshots
// and their locks in the activity folder, and the settings files the
// installers rewrite. Stateless; every failure of a writer is a
// std::system_error, every failure of a reader yields nothing.
namespace ClaudeActivityFiles {

// ".claude/kavelin/activity" under the home directory.
std::string activityDirectory(const std::string &homeDirectory);
// The record of this boot's start time, kept in the activity folder so that
// the hook processes and the application compute equal process start times.
std::string bootTimeRecord(const std::string &activityDirectory);

// Lowercase hexadecimal SHA-256 of the bytes: names sessions, sub-agents and requests.
std::string hash(std::string_view text);
// Exactly 64 characters, each 0-9 or a-f.
bool validHash(std::string_view text);

// The status of the path itself when it is a regular file (links are not followed).
std::optional<struct stat> regularFile(const std::string &path);
// Creates the folder and its missing parents with 0700; fails unless the
// path itself then is a real folder (a link to one is refused).
void ensureDirectory(const std::string &path);
// The whole content of a regular file of at most `maximumBytes`, or nothing.
std::optional<std::string> boundedRead(const std::string &path, size_t maximumBytes);
// A valid snapshot, or nothing (missing, oversized, linked, malformed, out of range).
std::optional<ClaudeActivitySnapshot> read(const std::string &path);
// Replaces the target through ".write-UUID" in its folder: readers see the
// old or the new content, never a part; nothing is left behind on failure.
void atomicWrite(std::string_view bytes, const std::string &target);

// Runs the body while holding the lock "<directory>/<name>.lock" (created 0600
// on first use, never removed), creating the folder first. The lock excludes
// other processes and other threads alike; the body's result or exception passes through.
template<typename Body> auto withLock(const std::string &directory, const std::string &name, Body &&body)
{
    ensureDirectory(directory);
    const std::string path = directory + "/" + name + ".lock";
    const PrivateFile::Descriptor fd = PrivateFile::openLockFile(path);
    PrivateFile::lockExclusively(fd, path);
    struct Release
    {
        const PrivateFile::Descriptor &fd;
        ~Release() { PrivateFile::unlock(fd); }
    } release {fd};
    return std::forward<Body>(body)();
}

// Claude Code's own executable: named "claude", or a version number such as
// "2.1.0" inside a "claude-code" folder or inside "claude" and "versions" folders.
bool isClaudeExecutablePath(std::string_view path);

// What the owner search reads of the process table; the tests give their own.
struct ProcessTable final
{
    std::function<std::optional<ProcessInfo::Status>(pid_t)> status;
    std::function<std::optional<std::string>(pid_t)> executablePath;
    // This boot's start, as BootTime::stable gives it.
    double bootTime = 0.0;
};
ProcessTable systemProcessTable(double bootTime);

// The Claude Code process among the ancestors, starting at `parent` and
// looking at no more than 16 processes.
std::optional<ClaudeActivityOwner> ancestorClaudeOwner(pid_t parent, const ProcessTable &table);
// The same from this process's parent.
std::optional<ClaudeActivityOwner> ancestorClaudeOwner(double bootTime);

} // namespace ClaudeActivityFiles
