/*
 * Replaces rename() in the test executable. The extern "C" definition forwards to the next one,
 * found once through dlsym(RTLD_NEXT), unless an error is armed and the destination equals the
 * stored target byte for byte. The constructor stores the target under the mutex before arming the
 * error, and the destructor sets the error back to zero.
 */
#include "support/FailingRenames.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <mutex>
#include <string>

namespace {

std::atomic<int> failingError {0};
std::mutex targetMutex;
std::string failingTarget;

using RenameFunction = int (*)(const char *, const char *);

RenameFunction systemRename()
{
    static const auto function = reinterpret_cast<RenameFunction>(::dlsym(RTLD_NEXT, "rename"));
    return function;
}

bool isFailingTarget(const char *path)
{
    const std::lock_guard lock(targetMutex);
    return failingTarget == path;
}

} // namespace

extern "C" int rename(const char *from, const char *to) noexcept
{
    if (const int error = failingError.load(); error != 0 && isFailingTarget(to)) {
        errno = error;
        return -1;
    }
    return systemRename()(from, to);
}

FailingRenames::FailingRenames(const QString &target, int error)
{
    {
        const std::lock_guard lock(targetMutex);
        failingTarget = QFile::encodeName(target).toStdString();
    }
    failingError.store(error);
}

FailingRenames::~FailingRenames()
{
    failingError.store(0);
}
