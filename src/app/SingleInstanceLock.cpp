/*
 * Takes the per-user instance lock. acquire makes sure the folder exists, opens or creates
 * instance.lock with mode 0600, and tries a non-blocking lockf. It returns an owning object, an
 * empty result when another process holds the lock, or an error code. The lock lasts as long as
 * the returned object.
 */
#include "app/SingleInstanceLock.h"

#include "platform/Paths.h"
#include "platform/SafeFile.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

int knownError(int error)
{
    // Zero or negative codes become EIO, so a real failure never looks like heldElsewhere().
    return error > 0 ? error : EIO;
}

} // namespace

QString SingleInstanceLock::defaultDirectory()
{
    return Paths::defaultDataDirectory(Paths::homeDirectory());
}

SingleInstanceLock::Result SingleInstanceLock::acquire(const QString &directory)
{
    const QString folder = directory.isEmpty() ? defaultDirectory() : directory;
    try {
        SafeFile::ensureDirectory(folder);
    } catch (const std::system_error &error) {
        return {nullptr, knownError(error.code().value())};
    }

    const QByteArray path = QFile::encodeName(QDir(folder).filePath(QStringLiteral("instance.lock")));
    // A symbolic link at the lock's name is refused rather than followed.
    const int descriptor = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return {nullptr, knownError(errno)};

    // F_TLOCK fails at once instead of waiting. A length of 0 from offset 0 covers the whole file,
    // and lockf needs the descriptor open for writing, hence O_RDWR.
    if (::lockf(descriptor, F_TLOCK, 0) == 0)
        return {std::unique_ptr<SingleInstanceLock>(new SingleInstanceLock(descriptor)), 0};

    // Saved before close can change errno.
    const int error = errno;
    ::close(descriptor);
    // These two codes mean another process holds the lock, and both fields stay empty.
    if (error == EAGAIN || error == EACCES)
        return {};
    return {nullptr, knownError(error)};
}

SingleInstanceLock::~SingleInstanceLock()
{
    ::lockf(m_descriptor, F_ULOCK, 0);
    ::close(m_descriptor);
}
