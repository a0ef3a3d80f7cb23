/*
 * Low-level POSIX helpers for private files. The file opens refuse symbolic links and anything but
 * a regular file, new files get mode 0600 and new directories 0700, and failures throw exceptions
 * that carry errno and the path. Whole-file writes go through a randomly named temporary beside
 * the target, which is written, fsynced and closed before rename or link puts it in place and
 * which is removed on any failure. Descriptor owns one descriptor and closes it on destruction.
 * Lock files use open-file-description locks.
 */
#include "platform/PrivateFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFile {

namespace {

std::string parentOf(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    // No slash means the current directory, and a lone leading slash means the root: "a" gives
    // ".", "/a" gives "/", "x/y/z" gives "x/y".
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string fileNameOf(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    // Everything after the last slash: "x/y" gives "y", and a name without a slash is returned
    // whole.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Drops repeated and trailing slashes so that a folder path compares and recurses cleanly.
std::string withoutExtraSlashes(const std::string &path)
{
    std::string clean;
    clean.reserve(path.size());
    for (const char c : path) {
        // Example: "a//b///" collapses to "a/b/" here, and the loop below then drops the trailing
        // slash; a lone "/" is kept.
        if (c == '/' && !clean.empty() && clean.back() == '/')
            continue;
        clean.push_back(c);
    }
    while (clean.size() > 1 && clean.back() == '/')
        clean.pop_back();
    return clean;
}

// Opens an existing file. When `created` is given and the name is missing, it creates the file
// exclusively and sets *created; if another process creates it in between, the call fails with
// CreateError rather than opening that file.
Descriptor openChecked(const std::string &path, int flags, mode_t mode, bool *created = nullptr)
{
    // O_NONBLOCK: a FIFO put in place of the file must be refused, not waited on.
    const int common = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = ::open(path.c_str(), flags | common, mode);
    if (fd < 0 && errno == ENOENT && created) {
        fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL | common, mode);
        if (fd < 0)
            throw CreateError(errno, std::generic_category(), "create " + path);
        *created = true;
    }
    if (fd < 0)
        throwErrno(errno, "open", path);
    // Wrapped before fstat, so the descriptor is closed when a later check throws.
    Descriptor descriptor(fd);
    struct stat status;
    if (::fstat(fd, &status) != 0)
        throwErrno(errno, "fstat", path);
    // A directory reports EISDIR; any other non-regular file, such as a FIFO, device or socket,
    // reports EINVAL.
    if (!S_ISREG(status.st_mode))
        throwErrno(S_ISDIR(status.st_mode) ? EISDIR : EINVAL, "open", path);
    return descriptor;
}

std::string randomUuidText()
{
    unsigned char bytes[16] = {};
    size_t filled = 0;
    while (filled < sizeof bytes) {
        // getrandom may return fewer bytes than asked for, so the loop keeps filling until all 16
        // are there, retrying on EINTR.
        const ssize_t count = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throwErrno(errno, "getrandom", "");
        }
        filled += static_cast<size_t>(count);
    }
    // Sets the version nibble to 4 and the top variant bits to 10, the layout of a random
    // version-4 UUID.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < sizeof bytes; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, 36 uppercase
        // characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text.push_back('-');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

} // namespace

Descriptor::~Descriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Descriptor &Descriptor::operator=(Descriptor &&other) noexcept
{
    // Self-assignment is skipped so that a descriptor never closes its own fd.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        // Takes ownership; the source is left holding -1.
        m_fd = other.release();
    }
    return *this;
}

int Descriptor::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void throwErrno(int error, const char *operation, const std::string &path)
{
    throw std::system_error(error, std::generic_category(), std::string(operation) + " " + path);
}

bool exists(const std::string &path)
{
    struct stat status;
    // lstat, so a dangling symbolic link still counts as existing.
    return ::lstat(path.c_str(), &status) == 0;
}

bool isSymbolicLink(const std::string &path)
{
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) {
        // A missing path, or one that runs through a non-directory, is not a link; any other lstat
        // error throws.
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        throwErrno(errno, "lstat", path);
    }
    return S_ISLNK(status.st_mode);
}

void ensureDirectory(const std::string &path)
{
    const std::string clean = withoutExtraSlashes(path);
    struct stat status;
    // lstat, so a symbolic link, even one to a directory, is refused with ENOTDIR rather than
    // followed.
    if (::lstat(clean.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode))
            return;
        throwErrno(ENOTDIR, "mkdir", clean);
    }
    const std::string parent = parentOf(clean);
    // Creates missing ancestors first, recursing until an existing one is found: with only "a"
    // present, "a/b/c" makes "a/b" and then "a/b/c".
    if (parent != clean && !parent.empty())
        ensureDirectory(parent);
    // EEXIST is tolerated, so a directory made concurrently by another process is not an error.
    if (::mkdir(clean.c_str(), 0700) != 0 && errno != EEXIST)
        throwErrno(errno, "mkdir", clean);
}

Descriptor openForReading(const std::string &path)
{
    return openChecked(path, O_RDONLY, 0);
}

// A short count, including 0 at end of file, is returned as it is; only EINTR is retried.
size_t readSome(const Descriptor &fd, char *buffer, size_t capacity, const std::string &path)
{
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, capacity);
        if (count >= 0)
            return static_cast<size_t>(count);
        if (errno != EINTR)
            throwErrno(errno, "read", path);
    }
}

std::string readAll(const std::string &path, size_t limit)
{
    const Descriptor fd = openForReading(path);
    // A file longer than `limit` fails with EFBIG instead of being returned truncated.
    auto bytes = readUpTo(fd.get(), limit, path);
    if (!bytes)
        throwErrno(EFBIG, "read", path);
    return std::move(*bytes);
}

void writeAll(const Descriptor &fd, const char *data, size_t size, const std::string &path)
{
    while (size > 0) {
        // Partial writes advance through the buffer until every byte is written; EINTR retries.
        const ssize_t count = ::write(fd.get(), data, size);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throwErrno(errno, "write", path);
        }
        data += count;
        size -= static_cast<size_t>(count);
    }
}

void syncFile(const Descriptor &fd, const std::string &path)
{
    if (::fsync(fd.get()) != 0)
        throwErrno(errno, "fsync", path);
}

// Appends records to `path`, creating it with mode 0600 when it is missing, and fsyncs before
// returning so the records survive a crash.
void appendLines(const std::string &path, std::string_view lines)
{
    bool created = false;
    const Descriptor fd = openChecked(path, O_RDWR, 0600, &created);
    const off_t end = ::lseek(fd.get(), 0, SEEK_END);
    if (end < 0)
        throwErrno(errno, "seek", path);
    if (end > 0) {
        // A line torn by a crash must not swallow the first new record.
        char last = 0;
        // pread leaves the file offset at the end where lseek put it, so the writes below append.
        const ssize_t count = ::pread(fd.get(), &last, 1, end - 1);
        if (count < 0)
            throwErrno(errno, "read", path);
        // A read that returns nothing, because the file shrank meanwhile, also gets a separating
        // newline.
        if (count != 1 || last != '\n')
            writeAll(fd, "\n", 1, path);
    }
    writeAll(fd, lines.data(), lines.size(), path);
    syncFile(fd, path);
}

void syncDirectory(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throwErrno(errno, "open", path);
    const Descriptor descriptor(fd);
    // EINVAL is ignored, since some file systems cannot fsync a directory.
    if (::fsync(fd) != 0 && errno != EINVAL)
        throwErrno(errno, "fsync", path);
}

std::string temporaryPathFor(const std::string &path)
{
    // Example: "/d/state.json" gets "/d/.state.json.<uuid>.tmp", hidden and in the same folder, so
    // the later rename stays on one file system.
    return parentOf(path) + "/." + fileNameOf(path) + "." + randomUuidText() + ".tmp";
}

void replaceAtomically(const std::string &path, std::string_view bytes)
{
    replaceThrough(path, temporaryPathFor(path), bytes);
    // The folder is synced after the rename so that the new name itself survives a crash.
    syncDirectory(parentOf(path));
}

std::string randomUuid()
{
    return randomUuidText();
}

std::optional<struct stat> regularFileStatus(const std::string &path)
{
    struct stat status;
    // lstat, so a symbolic link yields nothing, even when it points to a regular file.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return status;
}

struct stat statusOf(const Descriptor &fd, const std::string &path)
{
    struct stat status;
    if (::fstat(fd.get(), &status) != 0)
        throwErrno(errno, "fstat", path);
    return status;
}

// Reads at `offset` without moving the file position; only EINTR is retried.
size_t readAt(const Descriptor &fd, char *buffer, size_t capacity, off_t offset, const std::string &path)
{
    for (;;) {
        const ssize_t count = ::pread(fd.get(), buffer, capacity, offset);
        if (count >= 0)
            return static_cast<size_t>(count);
        if (errno != EINTR)
            throwErrno(errno, "read", path);
    }
}

std::optional<std::string> readUpTo(int fd, size_t limit, const std::string &path)
{
    // Built in place and returned as it is (a moved-in string trips a false GCC 12 -Wrestrict warning).
    std::optional<std::string> bytes(std::in_place);
    char chunk[65536];
    for (;;) {
        // Asks for at most one byte past the limit, so an oversize file is detected without
        // reading all of it: with limit 10 and 10 bytes held, wanted is 1.
        const size_t wanted = std::min(sizeof chunk, limit + 1 - bytes->size());
        ssize_t count = 0;
        while ((count = ::read(fd, chunk, wanted)) < 0) {
            if (errno != EINTR)
                throwErrno(errno, "read", path);
        }
        // End of file, with everything within the limit; an empty file gives an empty string.
        if (count == 0)
            return bytes;
        bytes->append(chunk, static_cast<size_t>(count));
        // More than `limit` bytes returns nothing rather than a truncated prefix.
        if (bytes->size() > limit)
            return std::nullopt;
    }
}

std::string folderOf(const std::string &path)
{
    return parentOf(path);
}

namespace {

// Writes, synchronises and closes a fresh temporary file, then hands it to `place`.
template<typename Place> void writeThrough(const std::string &temporary, std::string_view bytes, Place place)
{
    // O_EXCL together with O_NOFOLLOW: an existing file or link at the temporary name is never
    // reused.
    const int raw = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (raw < 0)
        throw CreateError(errno, std::generic_category(), "create " + temporary);
    try {
        Descriptor fd(raw);
        writeAll(fd, bytes.data(), bytes.size(), temporary);
        syncFile(fd, temporary);
        // Closed explicitly so that a close error, which can report a delayed write failure,
        // throws before the file is put in place; release keeps the destructor from closing it a
        // second time.
        if (::close(fd.release()) != 0)
            throwErrno(errno, "close", temporary);
        place();
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

} // namespace

void replaceThrough(const std::string &path, const std::string &temporary, std::string_view bytes)
{
    writeThrough(temporary, bytes, [&] {
        // rename replaces the target in one step, so a reader sees either the old contents or the
        // new ones.
        if (::rename(temporary.c_str(), path.c_str()) != 0)
            throwErrno(errno, "rename", path);
    });
}

// Publishes `bytes` at `path` only when nothing exists there yet.
bool createThrough(const std::string &path, const std::string &temporary, std::string_view bytes)
{
    bool created = false;
    writeThrough(temporary, bytes, [&] {
        // link() never replaces an existing name, unlike rename().
        if (::link(temporary.c_str(), path.c_str()) == 0)
            created = true;
        else if (errno != EEXIST)
            throwErrno(errno, "link", path);
        ::unlink(temporary.c_str());
    });
    // False when the name already existed; the temporary is unlinked in both cases, and an
    // existing file is left as it was.
    return created;
}

Descriptor openLockFile(const std::string &path)
{
    // No O_EXCL: every hook process of a session may be the first to need the file.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        throwErrno(errno, "open", path);
    Descriptor descriptor(fd);
    // Checked after the open: a FIFO or device at the path is refused with EINVAL, and O_NONBLOCK
    // keeps the open itself from waiting on it.
    if (!S_ISREG(statusOf(descriptor, path).st_mode))
        throwErrno(EINVAL, "open", path);
    return descriptor;
}

void lockExclusively(const Descriptor &fd, const std::string &path)
{
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    // Blocks until the whole file is locked (length 0 reaches to the end however far it grows),
    // retrying on EINTR. OFD locks belong to this open description, so two separate opens in one
    // process exclude each other.
    while (::fcntl(fd.get(), F_OFD_SETLKW, &lock) != 0) {
        if (errno != EINTR)
            throwErrno(errno, "lock", path);
    }
}

// Errors are ignored; the lock also ends once the last descriptor of this open file description is
// closed.
void unlock(const Descriptor &fd)
{
    struct flock lock = {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    ::fcntl(fd.get(), F_OFD_SETLK, &lock);
}

} // namespace PrivateFile
