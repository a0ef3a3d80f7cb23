#include "platform/hook/EditedFile.h"

#include "platform/hook/PrivateFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <utility>

namespace EditedFile {

namespace {

// How often a file that may be half saved is looked at again.
constexpr std::chrono::milliseconds lookInterval {20};

using Identity = std::pair<dev_t, ino_t>;

Stamp stampOf(const struct stat &status)
{
    return Stamp {status.st_dev, status.st_ino, status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
}

std::function<void(Moment)> &testHook()
{
    static std::function<void(Moment)> hook;
    return hook;
}

void at(Moment moment)
{
    if (testHook())
        testHook()(moment);
}

// What is at the path now, read as `read` does; nothing when it is missing.
std::optional<Snapshot> current(const std::string &path, size_t limit)
{
    try {
        const PrivateFile::Descriptor fd = PrivateFile::openForReading(path);
        const struct stat status = PrivateFile::statusOf(fd, path);
        if (status.st_size > 0 && static_cast<size_t>(status.st_size) > limit)
            PrivateFile::throwErrno(EFBIG, "read", path);
        std::optional<std::string> bytes = PrivateFile::readUpTo(fd.get(), limit, path);
        if (!bytes)
            PrivateFile::throwErrno(EFBIG, "read", path);
        return Snapshot {std::move(*bytes), stampOf(status)};
    } catch (const std::system_error &error) {
        if (error.code() == std::errc::no_such_file_or_directory)
            return std::nullopt;
        throw;
    }
}

// Whether the file at the path (or its absence) is still what `read` gave.
bool isAsRead(const std::string &path, const Snapshot &read, size_t limit)
{
    // The content is compared too: a save within the clock's resolution may keep size and time.
    try {
        const std::optional<Snapshot> now = current(path, limit);
        if (!now)
            return !read.stamp;
        return now->stamp == read.stamp && now->bytes == read.bytes;
    } catch (const std::system_error &) {
        return false;
    }
}

std::optional<Identity> identityOf(const std::string &path)
{
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    return Identity {status.st_dev, status.st_ino};
}

// A file known by its identity and held open meanwhile: the inode number of
// a file that goes away passes to the next file made, often at once, and a
// newer save would then pass for the file we are waiting to see again. Its
// bytes as they were when held, where they can be read: a program that saves
// in place writes into whatever file has the name, ours included.
struct Held final
{
    PrivateFile::Descriptor fd;
    Identity identity;
    std::optional<std::string> bytes;
};

// The bytes of an open regular file of at most `limit` bytes; nothing when
// it is larger or cannot be read.
std::optional<std::string> contentOf(const PrivateFile::Descriptor &fd, size_t limit)
{
    std::string bytes;
    char chunk[65536];
    try {
        for (;;) {
            const size_t wanted = std::min(sizeof chunk, limit + 1 - bytes.size());
            const size_t count = PrivateFile::readAt(fd, chunk, wanted, static_cast<off_t>(bytes.size()), "held file");
            if (count == 0)
                return bytes;
            bytes.append(chunk, count);
            if (bytes.size() > limit)
                return std::nullopt;
        }
    } catch (const std::system_error &) {
        return std::nullopt;
    }
}

std::optional<Held> hold(const std::string &path)
{
    PrivateFile::Descriptor fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status;
    if (!fd.isOpen() || ::fstat(fd.get(), &status) != 0)
        return std::nullopt;
    const Identity identity {status.st_dev, status.st_ino};
    // Opened for reading only once known to be a regular file: opening a FIFO would wake its writer.
    if (S_ISREG(status.st_mode)) {
        PrivateFile::Descriptor readable(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        if (readable.isOpen() && ::fstat(readable.get(), &status) == 0
            && Identity {status.st_dev, status.st_ino} == identity)
            fd = std::move(readable);
    }
    return Held {std::move(fd), identity, std::nullopt};
}

// Whether the held file still has the bytes it was held with; one whose
// bytes could not be read is known by its identity alone.
bool keepsItsBytes(const Held &held)
{
    return !held.bytes || contentOf(held.fd, held.bytes->size()) == held.bytes;
}

// Whether the name has the held file, with the bytes it was held with.
bool holds(const std::string &path, const Held &held)
{
    return identityOf(path) == held.identity && keepsItsBytes(held);
}

enum class Exchange { done, targetMissing, unsupported };

// Swaps the files of two names in one step.
Exchange exchange(const std::string &temporary, const std::string &target)
{
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0)
        return Exchange::done;
    // The temporary name is ours alone, so a missing name is the target.
    if (errno == ENOENT)
        return Exchange::targetMissing;
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
        return Exchange::unsupported;
    PrivateFile::throwErrno(errno, "exchange", target);
}

// Once putting back stops short, the temporary name holds a save newer than
// the file at the name, which is the one put there last (`placed`), unless a
// yet newer save replaced that meanwhile. The newest save stays at the name,
// or, where it cannot be moved back, at the temporary name.
void settle(PrivateFile::TemporaryFile &temporary, const std::string &target, const Held &placed)
{
    // A save that lands between this look and the rename is reverted: the
    // same short window that a file system without exchanges leaves. What
    // the rename removes is an older save, superseded by the one moved back.
    if (holds(target, placed)) {
        try {
            temporary.renameOverTarget();
        } catch (...) {
            temporary.keep();
            throw;
        }
    }
    // Otherwise a newer save has the name, and the temporary file is one it
    // superseded: it goes with the temporary name.
}

// Undoes an exchange that displaced another program's save, without reverting
// a save of its that lands meanwhile: each exchange must bring back the file
// that the one before put in place, with the bytes it had then; anything else
// is a newer save (by rename, or in place into the file that had the name),
// which goes back in place in turn. Between two exchanges the temporary name
// holds the newest save and the name an older one, so whatever ends the
// putting back early leaves the newest at the name. False when saves kept
// landing through every put back.
bool putBack(PrivateFile::TemporaryFile &temporary, const std::string &target, Held expected, size_t limit)
{
    try {
        for (int attempt = 0; attempt < maximumPutBacks; ++attempt) {
            at(Moment::puttingBack);
            std::optional<Held> placing = hold(temporary.path());
            if (!placing)
                return true;
            placing->bytes = contentOf(placing->fd, limit);
            // The target removed meanwhile: that is the latest word on it.
            if (exchange(temporary.path(), target) != Exchange::done)
                return true;
            if (holds(temporary.path(), expected))
                return true;
            expected = std::move(*placing);
        }
        at(Moment::puttingBack);
    } catch (...) {
        settle(temporary, target, expected);
        throw;
    }
    settle(temporary, target, expected);
    return false;
}

} // namespace

void setTestHook(std::function<void(Moment)> hook)
{
    testHook() = std::move(hook);
}

Snapshot read(const std::string &path, size_t limit)
{
    return current(path, limit).value_or(Snapshot {});
}

bool replaceIfUnchanged(const std::string &path, const Snapshot &read, std::string_view bytes, size_t limit)
{
    PrivateFile::TemporaryFile temporary(path);
    temporary.write(bytes);
    temporary.finish();
    const std::string folder = PrivateFile::folderOf(path);
    // While ours has the name, another program's save in place goes into
    // it: ours counts as placed only while the name has it with our bytes.
    PrivateFile::Descriptor oursOpen = PrivateFile::openForReading(temporary.path());
    const struct stat oursStatus = PrivateFile::statusOf(oursOpen, temporary.path());
    Held ours {std::move(oursOpen), {oursStatus.st_dev, oursStatus.st_ino}, std::string(bytes)};
    at(Moment::beforePlacing);
    if (!read.stamp) {
        // There was no file: a link never replaces one that appeared meanwhile.
        if (!temporary.linkAsTarget())
            return false;
        at(Moment::afterPlacing);
        PrivateFile::syncDirectory(folder);
        return holds(path, ours);
    }
    // Checking the file and then renaming over it would revert a save that
    // lands in between. So ours takes the name first, in one step that keeps
    // the displaced file under the temporary name, and that file is checked.
    switch (exchange(temporary.path(), path)) {
    case Exchange::targetMissing:
        return false;
    case Exchange::unsupported:
        // A file system without exchanges (some network ones): look as late as can be.
        if (!isAsRead(path, read, limit))
            return false;
        temporary.replaceTarget();
        at(Moment::afterPlacing);
        return holds(path, ours);
    case Exchange::done:
        break;
    }
    at(Moment::afterPlacing);
    if (!isAsRead(temporary.path(), read, limit)) {
        const bool caughtUp = putBack(temporary, path, std::move(ours), limit);
        PrivateFile::syncDirectory(folder);
        if (!caughtUp)
            throw KeptChanging("the file kept changing while displaced saves were put back");
        // The temporary name holds ours with our bytes, or a save that a
        // newer one replaced: it goes with the temporary file.
        return false;
    }
    PrivateFile::syncDirectory(folder);
    // The file read goes with the temporary name. A save that landed once
    // ours had the name, by rename or in place into ours, is the newer word:
    // it stays, and the edit starts over from it.
    return holds(path, ours);
}

bool staysAsRead(const std::string &path, const Snapshot &read, size_t limit, std::chrono::milliseconds period)
{
    const auto deadline = std::chrono::steady_clock::now() + period;
    for (;;) {
        at(Moment::whileWaiting);
        if (!isAsRead(path, read, limit))
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(lookInterval, deadline - now));
    }
}

} // namespace EditedFile
