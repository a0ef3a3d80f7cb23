/*
 * Replaces write() in the test executable. Writes whose descriptor points inside the armed folder
 * fail; all others go to the next write(), found through dlsym(RTLD_NEXT). The folder is matched
 * through the descriptor's /proc link, so it does not matter how the file was opened. The
 * constructor stores the folder under the mutex before arming the error, and the destructor
 * disarms it.
 */
#include "support/FailingWrites.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <climits>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

std::atomic<int> failingError {0};
std::mutex folderMutex;
// The folder's resolved path with a final slash, as /proc names open files.
std::string failingFolder;

using WriteFunction = ssize_t (*)(int, const void *, size_t);

WriteFunction systemWrite()
{
    static const auto function = reinterpret_cast<WriteFunction>(::dlsym(RTLD_NEXT, "write"));
    return function;
}

bool writesIntoFailingFolder(int fd)
{
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t size = ::readlink(link.c_str(), target, sizeof target);
    if (size <= 0)
        return false;
    const std::lock_guard lock(folderMutex);
    // The stored folder ends in a slash, so /tmp/a matches /tmp/a/x but not /tmp/ab/x. Because
    // readlink adds no terminator, the view is cut to the returned size.
    return std::string_view(target, static_cast<size_t>(size)).starts_with(failingFolder);
}

} // namespace

extern "C" ssize_t write(int fd, const void *buffer, size_t count)
{
    if (const int error = failingError.load(); error != 0 && writesIntoFailingFolder(fd)) {
        errno = error;
        return -1;
    }
    return systemWrite()(fd, buffer, count);
}

FailingWrites::FailingWrites(const QString &folder, int error)
{
    {
        const std::lock_guard lock(folderMutex);
        const QFileInfo info(folder);
        // A folder that exists is resolved through symlinks so that it matches what /proc shows;
        // one that does not exist yet falls back to its absolute path.
        const QString resolved = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
        failingFolder = QFile::encodeName(resolved).toStdString() + '/';
    }
    failingError.store(error);
}

FailingWrites::~FailingWrites()
{
    failingError.store(0);
}
