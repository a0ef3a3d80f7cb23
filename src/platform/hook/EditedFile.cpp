#include "platform/hook/EditedFile.h"

#include "platform/hook/PrivateFile.h"

#include <cerrno>
#include <sys/stat.h>

namespace EditedFile {

namespace {

Stamp stampOf(const struct stat &status)
{
    return Stamp {status.st_dev, status.st_ino, status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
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

} // namespace

Snapshot read(const std::string &path, size_t limit)
{
    return current(path, limit).value_or(Snapshot {});
}

bool replaceIfUnchanged(const std::string &path, const Snapshot &read, std::string_view bytes, size_t limit)
{
    PrivateFile::TemporaryFile temporary(path);
    temporary.write(bytes);
    temporary.finish();
    if (!read.stamp) {
        // There was no file: a link never replaces one that appeared meanwhile.
        if (!temporary.linkAsTarget())
            return false;
        PrivateFile::syncDirectory(PrivateFile::folderOf(path));
        return true;
    }
    // Looked at as late as can be, just before the rename. The content is
    // compared too: a save within the clock's resolution may keep size and time.
    std::optional<Snapshot> now;
    try {
        now = current(path, limit);
    } catch (const std::system_error &) {
        return false;
    }
    if (!now || now->stamp != read.stamp || now->bytes != read.bytes)
        return false;
    temporary.replaceTarget();
    return true;
}

} // namespace EditedFile
