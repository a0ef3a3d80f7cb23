#include "platform/hook/EditedFile.h"

#include "platform/hook/PrivateFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>

namespace EditedFile {

namespace {

// Bounds the putting back of displaced files against a program that saves without pause.
constexpr int maximumPutBacks = 64;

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

// Whether the file at the path is still the one that `read` gave.
bool isAsRead(const std::string &path, const Snapshot &read, size_t limit)
{
    // The content is compared too: a save within the clock's resolution may keep size and time.
    try {
        const std::optional<Snapshot> now = current(path, limit);
        return now && now->stamp == read.stamp && now->bytes == read.bytes;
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
// newer save would then pass for the file we are waiting to see again.
struct Held final
{
    PrivateFile::Descriptor fd;
    Identity identity;
};

std::optional<Held> hold(const std::string &path)
{
    PrivateFile::Descriptor fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status;
    if (!fd.isOpen() || ::fstat(fd.get(), &status) != 0)
        return std::nullopt;
    return Held {std::move(fd), {status.st_dev, status.st_ino}};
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

// Undoes an exchange that displaced another program's save, without reverting
// a save of its that lands meanwhile: each exchange must bring back the file
// that the one before put in place; anything else is a newer save, which
// goes back in place in turn.
void putBack(const std::string &temporary, const std::string &target, Held expected)
{
    for (int attempt = 0; attempt < maximumPutBacks; ++attempt) {
        std::optional<Held> placing = hold(temporary);
        // The target removed meanwhile: that is the latest word on it.
        if (!placing || exchange(temporary, target) != Exchange::done)
            return;
        if (identityOf(temporary) == expected.identity)
            return;
        expected = std::move(*placing);
    }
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
    at(Moment::beforePlacing);
    if (!read.stamp) {
        // There was no file: a link never replaces one that appeared meanwhile.
        if (!temporary.linkAsTarget())
            return false;
        PrivateFile::syncDirectory(folder);
        return true;
    }
    // Checking the file and then renaming over it would revert a save that
    // lands in between. So ours takes the name first, in one step that keeps
    // the displaced file under the temporary name, and that file is checked.
    std::optional<Held> ours = hold(temporary.path());
    if (!ours)
        PrivateFile::throwErrno(errno, "open", temporary.path());
    switch (exchange(temporary.path(), path)) {
    case Exchange::targetMissing:
        return false;
    case Exchange::unsupported:
        // A file system without exchanges (some network ones): look as late as can be.
        if (!isAsRead(path, read, limit))
            return false;
        temporary.replaceTarget();
        return true;
    case Exchange::done:
        break;
    }
    at(Moment::afterPlacing);
    const bool asRead = isAsRead(temporary.path(), read, limit);
    if (!asRead)
        putBack(temporary.path(), path, std::move(*ours));
    PrivateFile::syncDirectory(folder);
    // The temporary name now holds the file read, or ours: it goes with the temporary file.
    return asRead;
}

} // namespace EditedFile
