#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <system_error>
#include <vector>

// The program's private files, in plain C++ so that the hook path can use
// them without Qt: no symbolic link is followed at the last path component
// (unless a caller asks for it), every descriptor is checked with fstat right
// after it was opened and must be a regular file, opens never block (a FIFO
// is refused, not waited on), reads stop at a cap, folders are created 0700
// and files 0600, and a whole-file write replaces its target in one rename.
// Failures throw std::system_error naming the path.
namespace PrivateFile {

// Thrown when a file that does not exist cannot be created.
class CreateError final : public std::system_error
{
public:
    using std::system_error::system_error;
};

// An open descriptor, closed on destruction (a failing close is ignored).
class Descriptor final
{
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) { }
    ~Descriptor();
    Descriptor(Descriptor &&other) noexcept : m_fd(other.release()) { }
    Descriptor &operator=(Descriptor &&other) noexcept;
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    int release();

private:
    int m_fd = -1;
};

// Whether a link at the last path component is followed. Only files that the
// user keeps elsewhere on purpose (Claude Code's settings) are read through one.
enum class LastLink { refuse, follow };

[[noreturn]] void throwErrno(int error, const char *operation, const std::string &path);

// True when something exists at the path itself (a dangling link counts).
bool exists(const std::string &path);
// The same, except that only a missing path (or a missing folder on the way)
// answers false: a path that cannot be examined throws.
bool isPresent(const std::string &path);
// True when the path itself is a symbolic link; throws when it cannot be examined (other than missing).
bool isSymbolicLink(const std::string &path);

// Creates the folder and missing parents with 0700; an existing folder is left
// as it is. Links on the way are followed (a linked data folder is normal);
// with LastLink::refuse a link at the folder itself fails with ELOOP.
void ensureDirectory(const std::string &path, LastLink atFolder = LastLink::follow);

// The names in a folder, "." and ".." left out, in no particular order. A
// folder that cannot be listed throws: it is never taken for an empty one.
std::vector<std::string> listDirectory(const std::string &path);

// Opens a regular file for reading without blocking.
Descriptor openForReading(const std::string &path, LastLink last = LastLink::refuse);
// Reads up to `capacity` bytes; 0 at the end of the file. Retries on EINTR.
size_t readSome(const Descriptor &fd, char *buffer, size_t capacity, const std::string &path);
// Reads a whole regular file of at most `limit` bytes (more throws EFBIG).
std::string readAll(const std::string &path, size_t limit, LastLink last = LastLink::refuse);
// The same, with nothing for a file that is missing, unreadable, not regular or too large.
std::optional<std::string> readCapped(const std::string &path, size_t limit, LastLink last = LastLink::refuse);
void writeAll(const Descriptor &fd, const char *data, size_t size, const std::string &path);
void syncFile(const Descriptor &fd, const std::string &path);

// Appends the bytes (whole lines, line feeds included) with one write after
// restoring a missing final line feed, then synchronises. A missing file is
// created with 0600 (CreateError when that fails).
void appendLines(const std::string &path, std::string_view lines);

// A fresh hidden file ".NAME.UUID<suffix>" beside `target`, created 0600.
// Written, synchronised and closed, it either replaces the target in one
// rename or, on every other way out, is removed again.
class TemporaryFile final
{
public:
    // A temporary file whose name the caller chose, in the target's folder.
    struct Named
    {
        std::string path;
    };

    // CreateError when the file cannot be created.
    explicit TemporaryFile(const std::string &target, std::string_view suffix = ".tmp");
    TemporaryFile(const std::string &target, Named temporary);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    const std::string &path() const { return m_path; }
    void write(std::string_view bytes);
    // Synchronises and closes; a failure of either throws.
    void finish();
    // Renames the finished file over the target (the folder is not synchronised).
    void renameOverTarget();
    // Renames the finished file over the target and synchronises the folder.
    void replaceTarget();
    // Gives the finished file the target's name unless that name is taken: false then.
    bool linkAsTarget();
    // Leaves the file at its temporary name when the object goes: it holds
    // something that must not be lost, for its owner to deal with.
    void keep() { m_present = false; }

private:
    std::string m_target;
    std::string m_path;
    Descriptor m_fd;
    bool m_present = false;
};

// The name of a fresh temporary file beside `path`: ".NAME.UUID<suffix>".
std::string temporaryPathFor(const std::string &path, std::string_view suffix = ".tmp");

// Writes the bytes into a fresh temporary 0600 file beside the target,
// synchronises it, renames it over the target and synchronises the folder.
void replaceAtomically(const std::string &path, std::string_view bytes);

// Synchronises a folder so that a rename or unlink in it is durable.
void syncDirectory(const std::string &path);

// The paths of the regular files ".NAME.UUID<suffix>" of the folder, for the
// given suffixes and every NAME that `owns` accepts: the temporary files of a
// replace or rewrite that a kill cut short. Nothing when the folder cannot be listed.
std::vector<std::string> orphanedTemporaries(const std::string &folder,
                                             std::initializer_list<std::string_view> suffixes,
                                             const std::function<bool(std::string_view name)> &owns);
// Removes them. Called by the component that owns the files when it starts;
// failures are ignored.
void removeOrphanedTemporaries(const std::string &folder, std::initializer_list<std::string_view> suffixes,
                               const std::function<bool(std::string_view name)> &owns);

// A fresh random UUID in upper-case text form with hyphens.
std::string randomUuid();

// The status of the path itself when it is a regular file (a final link is
// not followed); nothing when it is missing, unreadable or of another type.
std::optional<struct stat> regularFileStatus(const std::string &path);
// The status of an open descriptor.
struct stat statusOf(const Descriptor &fd, const std::string &path);
// Reads up to `capacity` bytes at `offset` without moving the file position. Retries on EINTR.
size_t readAt(const Descriptor &fd, char *buffer, size_t capacity, off_t offset, const std::string &path);

// Reads an open descriptor (a pipe too) to its end, never asking for more
// than `limit` + 1 bytes in all: nothing when there is more. Read errors throw.
std::optional<std::string> readUpTo(int fd, size_t limit, const std::string &path);

// The folder that holds `path` ("." for a bare name).
std::string folderOf(const std::string &path);

// Puts the bytes at `path` through the named temporary file in the same
// folder: created exclusively with 0600, written, synchronised, then renamed
// over the target. The temporary file is removed on every failure; the folder
// is not synchronised (call syncDirectory where the rename itself must
// survive a power loss).
void replaceThrough(const std::string &path, const std::string &temporary, std::string_view bytes);
// The same, except that a target already there is kept: false then, and the
// bytes go nowhere. Of two racing creators exactly one succeeds.
bool createThrough(const std::string &path, const std::string &temporary, std::string_view bytes);

// Opens (creating with 0600 if missing) a regular lock file for reading and
// writing. Racing creators all succeed.
Descriptor openLockFile(const std::string &path);
// Takes an exclusive open-file-description lock over the whole file, waiting
// while another holder has it. Such locks exclude other descriptions in this
// process as well as other processes; closing the descriptor releases it.
void lockExclusively(const Descriptor &fd, const std::string &path);
void unlock(const Descriptor &fd);

} // namespace PrivateFile
