/*
 * Gives owner-only file primitives for POSIX. Opens take regular files only, never block on a
 * FIFO, and can refuse a link at the last component. Reads are capped in size, appends start on a
 * fresh line, and folders are made with mode 0700. Writes go through a temporary
 * ".NAME.UUID<suffix>" file beside the target. A TemporaryFile is created exclusively, written,
 * then synced and closed by finish(), and only then renamed over or linked as the target; its
 * destructor unlinks the temporary name unless a rename moved it away. Failures are thrown as
 * std::system_error carrying the errno, the operation and the path.
 */
#include "platform/hook/PrivateFile.h"

#include "platform/hook/UuidText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFile {

namespace {

// "a/b" gives "a", "/x" gives "/", and a bare "x" gives ".".
std::string parentOf(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string fileNameOf(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Drops repeated and trailing slashes so that a folder path compares and recurses cleanly.
std::string withoutExtraSlashes(const std::string &path)
{
    // "//a///b/" becomes "/a/b"; a lone "/" stays, since trailing slashes are only dropped down to
    // one character.
    std::string clean;
    clean.reserve(path.size());
    for (const char c : path) {
        if (c == '/' && !clean.empty() && clean.back() == '/')
            continue;
        clean.push_back(c);
    }
    while (clean.size() > 1 && clean.back() == '/')
        clean.pop_back();
    return clean;
}

// With `created`, a missing file is made with O_EXCL, so a file that appears between the two opens
// fails as CreateError instead of being opened; without it, a missing file throws. A directory
// throws EISDIR, and any other non-regular file EINVAL.
Descriptor openChecked(const std::string &path, int flags, mode_t mode, LastLink last, bool *created = nullptr)
{
    // O_NONBLOCK: a FIFO put in place of the file must be refused, not waited on.
    const int common = (last == LastLink::refuse ? O_NOFOLLOW : 0) | O_CLOEXEC | O_NONBLOCK;
    int fd = ::open(path.c_str(), flags | common, mode);
    if (fd < 0 && errno == ENOENT && created) {
        fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL | common, mode);
        if (fd < 0)
            throw CreateError(errno, std::generic_category(), "create " + path);
        *created = true;
    }
    if (fd < 0)
        throwErrno(errno, "open", path);
    // Wrapped before fstat so the descriptor is closed when a later check throws.
    Descriptor descriptor(fd);
    struct stat status;
    if (::fstat(fd, &status) != 0)
        throwErrno(errno, "fstat", path);
    if (!S_ISREG(status.st_mode))
        throwErrno(S_ISDIR(status.st_mode) ? EISDIR : EINVAL, "open", path);
    return descriptor;
}

bool isDirectory(const std::string &path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The NAME of ".NAME.UUID<suffix>", or nothing for any other name.
std::optional<std::string_view> temporaryTarget(std::string_view name, std::string_view suffix)
{
    // The shortest match is "." plus one character of NAME plus "." and a 36-character UUID plus
    // the suffix, so the length check guards both substr calls.
    constexpr size_t uuidPart = 37; // "." and the UUID
    if (name.size() < 2 + uuidPart + suffix.size() || name.front() != '.' || !name.ends_with(suffix))
        return std::nullopt;
    name.remove_suffix(suffix.size());
    const std::string_view uuid = name.substr(name.size() - 36);
    // Only upper-case UUIDs match, the form randomUuidText writes.
    if (!isUuidText(uuid, UuidLetters::upperCase) || name[name.size() - uuidPart] != '.')
        return std::nullopt;
    return name.substr(1, name.size() - 1 - uuidPart);
}

std::string randomUuidText()
{
    unsigned char bytes[16] = {};
    size_t filled = 0;
    // getrandom may fill fewer bytes than asked or be interrupted, so it is called until all 16
    // are set.
    while (filled < sizeof bytes) {
        const ssize_t count = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throwErrno(errno, "getrandom", "");
        }
        filled += static_cast<size_t>(count);
    }
    // Sets the version and variant bits of a random (version 4) UUID.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < sizeof bytes; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping of 36 characters.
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
    // Without this guard, a self-move would close the descriptor and then keep its dead number.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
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
    return ::lstat(path.c_str(), &status) == 0;
}

// Unlike exists(), only a missing name (ENOENT, ENOTDIR) reads as absent; other lstat failures,
// such as EACCES, throw.
bool isPresent(const std::string &path)
{
    struct stat status;
    if (::lstat(path.c_str(), &status) == 0)
        return true;
    if (errno == ENOENT || errno == ENOTDIR)
        return false;
    throwErrno(errno, "lstat", path);
}

bool isSymbolicLink(const std::string &path)
{
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        throwErrno(errno, "lstat", path);
    }
    return S_ISLNK(status.st_mode);
}

void ensureDirectory(const std::string &path, LastLink atFolder)
{
    // Parents are made first with links followed; only the last component is checked against
    // `atFolder`.
    const std::string clean = withoutExtraSlashes(path);
    if (clean.empty())
        throwErrno(ENOENT, "mkdir", path);
    const auto refuseLinkAtFolder = [&] {
        if (atFolder == LastLink::refuse && isSymbolicLink(clean))
            throwErrno(ELOOP, "mkdir", clean);
    };
    refuseLinkAtFolder();
    struct stat status;
    // stat follows links, so under LastLink::follow a link to a folder counts as one.
    if (::stat(clean.c_str(), &status) == 0) {
        if (!S_ISDIR(status.st_mode))
            throwErrno(ENOTDIR, "mkdir", clean);
        return;
    }
    if (errno != ENOENT)
        throwErrno(errno, "stat", clean);
    const std::string parent = parentOf(clean);
    // Recursion stops at the first ancestor that exists, or at "/", whose parent is itself.
    if (parent != clean)
        ensureDirectory(parent, LastLink::follow);
    if (::mkdir(clean.c_str(), 0700) != 0) {
        const int error = errno;
        if (error != EEXIST)
            throwErrno(error, "mkdir", clean);
        // Made meanwhile by someone else, or a dangling link is in the way.
        refuseLinkAtFolder();
        if (!isDirectory(clean))
            throwErrno(ENOTDIR, "mkdir", clean);
        return;
    }
    // A link swapped in after the check above must not be taken for ours.
    refuseLinkAtFolder();
}

std::vector<std::string> listDirectory(const std::string &path)
{
    DIR *folder = ::opendir(path.c_str());
    if (!folder)
        throwErrno(errno, "opendir", path);
    std::vector<std::string> names;
    // readdir returns null both at the end and on error; clearing errno before each call tells the
    // two apart.
    errno = 0;
    while (const dirent *entry = ::readdir(folder)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..")
            names.emplace_back(name);
        errno = 0;
    }
    // Saved before closedir, which may overwrite errno.
    const int error = errno;
    ::closedir(folder);
    if (error != 0)
        throwErrno(error, "readdir", path);
    return names;
}

Descriptor openForReading(const std::string &path, LastLink last)
{
    return openChecked(path, O_RDONLY, 0, last);
}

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

std::string readAll(const std::string &path, size_t limit, LastLink last)
{
    const Descriptor fd = openForReading(path, last);
    // A file already larger than the cap is refused before anything is read;
    // one that grows meanwhile is read up to the cap and no further.
    const struct stat status = statusOf(fd, path);
    // A reported size of zero is not trusted, since some special files report it, so such a file
    // is read up to the cap.
    if (status.st_size > 0 && static_cast<size_t>(status.st_size) > limit)
        throwErrno(EFBIG, "read", path);
    // readUpTo returns nothing once it reads one byte past the limit.
    auto bytes = readUpTo(fd.get(), limit, path);
    if (!bytes)
        throwErrno(EFBIG, "read", path);
    return std::move(*bytes);
}

std::optional<std::string> readCapped(const std::string &path, size_t limit, LastLink last)
{
    try {
        return readAll(path, limit, last);
    } catch (const std::system_error &) {
        return std::nullopt;
    }
}

// write may take only part of the buffer, so the rest is written until none is left.
void writeAll(const Descriptor &fd, const char *data, size_t size, const std::string &path)
{
    while (size > 0) {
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

void appendLines(const std::string &path, std::string_view lines)
{
    bool created = false;
    const Descriptor fd = openChecked(path, O_RDWR, 0600, LastLink::refuse, &created);
    const off_t end = ::lseek(fd.get(), 0, SEEK_END);
    if (end < 0)
        throwErrno(errno, "seek", path);
    if (end > 0) {
        // A line torn by a crash must not swallow the first new record.
        char last = 0;
        // If the file ends in "a\nb", a newline goes first so the new lines start whole; a short
        // read means the file shrank, and a newline is written too.
        const ssize_t count = ::pread(fd.get(), &last, 1, end - 1);
        if (count < 0)
            throwErrno(errno, "read", path);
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
    // EINVAL means the file system cannot sync a directory; that is tolerated.
    if (::fsync(fd) != 0 && errno != EINVAL)
        throwErrno(errno, "fsync", path);
}

std::string temporaryPathFor(const std::string &path, std::string_view suffix)
{
    // "/d/x.json" becomes "/d/.x.json.UUID<suffix>", the form temporaryTarget recognises.
    return parentOf(path) + "/." + fileNameOf(path) + "." + randomUuidText() + std::string(suffix);
}

TemporaryFile::TemporaryFile(const std::string &target, std::string_view suffix)
    : TemporaryFile(target, Named {temporaryPathFor(target, suffix)})
{
}

TemporaryFile::TemporaryFile(const std::string &target, Named temporary)
    : m_target(target), m_path(std::move(temporary.path))
{
    // O_EXCL with O_NOFOLLOW makes any existing name, a link included, fail as CreateError instead
    // of being reused.
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw CreateError(errno, std::generic_category(), "create " + m_path);
    m_fd = Descriptor(fd);
    m_present = true;
    // The umask can only take permissions away; make them exactly owner read and write.
    ::fchmod(fd, 0600);
}

TemporaryFile::~TemporaryFile()
{
    m_fd = Descriptor();
    if (m_present)
        ::unlink(m_path.c_str());
}

void TemporaryFile::write(std::string_view bytes)
{
    writeAll(m_fd, bytes.data(), bytes.size(), m_path);
}

void TemporaryFile::finish()
{
    syncFile(m_fd, m_path);
    // fsync before close, so the bytes are on disk before a rename or link makes them visible.
    // release() hands over the number so it is not closed twice, and close errors are reported.
    if (::close(m_fd.release()) != 0)
        throwErrno(errno, "close", m_path);
}

void TemporaryFile::renameOverTarget()
{
    if (::rename(m_path.c_str(), m_target.c_str()) != 0)
        throwErrno(errno, "rename", m_target);
    // The temporary name is gone after the rename, so the destructor must not unlink it.
    m_present = false;
}

void TemporaryFile::replaceTarget()
{
    renameOverTarget();
    // Syncing the folder makes the rename itself last through a crash.
    syncDirectory(parentOf(m_target));
}

bool TemporaryFile::linkAsTarget()
{
    // link() never replaces an existing name, unlike rename().
    if (::link(m_path.c_str(), m_target.c_str()) == 0)
        return true;
    // The target already exists: false, and the destructor removes the temporary file.
    if (errno != EEXIST)
        throwErrno(errno, "link", m_target);
    return false;
}

void replaceAtomically(const std::string &path, std::string_view bytes)
{
    TemporaryFile temporary(path);
    temporary.write(bytes);
    temporary.finish();
    temporary.replaceTarget();
}

void replaceThrough(const std::string &path, const std::string &temporary, std::string_view bytes)
{
    TemporaryFile file(path, TemporaryFile::Named {temporary});
    file.write(bytes);
    file.finish();
    // Unlike replaceAtomically, the folder is not synced here.
    file.renameOverTarget();
}

bool createThrough(const std::string &path, const std::string &temporary, std::string_view bytes)
{
    TemporaryFile file(path, TemporaryFile::Named {temporary});
    file.write(bytes);
    file.finish();
    // After a link both names share the file; the destructor unlinks the temporary name, leaving
    // only the target.
    return file.linkAsTarget();
}

std::vector<std::string> orphanedTemporaries(const std::string &folder,
                                             std::initializer_list<std::string_view> suffixes,
                                             const std::function<bool(std::string_view name)> &owns)
{
    std::vector<std::string> names;
    try {
        names = listDirectory(folder);
    } catch (const std::system_error &) {
        // A folder that cannot be listed yields no orphans.
        return {};
    }
    std::vector<std::string> orphans;
    for (const std::string &name : names) {
        bool orphan = false;
        for (const std::string_view suffix : suffixes) {
            const auto target = temporaryTarget(name, suffix);
            // `owns` decides which NAMEs belong to the caller; a name ending in any of the
            // suffixes can match.
            orphan = orphan || (target && owns(*target));
        }
        if (!orphan)
            continue;
        std::string path = folder + "/" + name;
        struct stat status;
        // lstat keeps links and non-regular files with matching names out of the list.
        if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
            orphans.push_back(std::move(path));
    }
    return orphans;
}

void removeOrphanedTemporaries(const std::string &folder, std::initializer_list<std::string_view> suffixes,
                               const std::function<bool(std::string_view name)> &owns)
{
    for (const std::string &path : orphanedTemporaries(folder, suffixes, owns))
        ::unlink(path.c_str());
}

std::string randomUuid()
{
    return randomUuidText();
}

std::optional<struct stat> regularFileStatus(const std::string &path)
{
    struct stat status;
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
        // At most limit + 1 bytes are asked for in total; with a limit of 128, a 129th byte makes
        // the result nothing.
        const size_t wanted = std::min(sizeof chunk, limit + 1 - bytes->size());
        ssize_t count = 0;
        while ((count = ::read(fd, chunk, wanted)) < 0) {
            if (errno != EINTR)
                throwErrno(errno, "read", path);
        }
        if (count == 0)
            return bytes;
        bytes->append(chunk, static_cast<size_t>(count));
        if (bytes->size() > limit)
            return std::nullopt;
    }
}

std::string folderOf(const std::string &path)
{
    return parentOf(path);
}

Descriptor openLockFile(const std::string &path)
{
    // No O_EXCL: every hook process of a session may be the first to need the file.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        throwErrno(errno, "open", path);
    Descriptor descriptor(fd);
    if (!S_ISREG(statusOf(descriptor, path).st_mode))
        throwErrno(EINVAL, "open", path);
    return descriptor;
}

void lockExclusively(const Descriptor &fd, const std::string &path)
{
    struct flock lock = {};
    // A length of zero locks the whole file. OFD locks belong to the open file description, so two
    // separate opens in one process exclude each other. The wait is retried when a signal
    // interrupts it.
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    while (::fcntl(fd.get(), F_OFD_SETLKW, &lock) != 0) {
        if (errno != EINTR)
            throwErrno(errno, "lock", path);
    }
}

void unlock(const Descriptor &fd)
{
    struct flock lock = {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    ::fcntl(fd.get(), F_OFD_SETLK, &lock);
}

} // namespace PrivateFile
