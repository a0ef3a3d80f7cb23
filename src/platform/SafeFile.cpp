#include "platform/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SafeFile {

namespace {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

Descriptor openChecked(const QString &path, int flags, mode_t mode, bool *created = nullptr)
{
    const QByteArray name = native(path);
    int fd = ::open(name.constData(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno == ENOENT && created) {
        fd = ::open(name.constData(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0)
            throw CreateError(errno, std::generic_category(), "create " + path.toStdString());
        *created = true;
    }
    if (fd < 0)
        throwErrno(errno, "open", path);
    Descriptor descriptor(fd);
    struct stat status;
    if (::fstat(fd, &status) != 0)
        throwErrno(errno, "fstat", path);
    if (!S_ISREG(status.st_mode))
        throwErrno(S_ISDIR(status.st_mode) ? EISDIR : EINVAL, "open", path);
    return descriptor;
}

} // namespace

Descriptor::~Descriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Descriptor &Descriptor::operator=(Descriptor &&other) noexcept
{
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

void throwErrno(int error, const char *operation, const QString &path)
{
    throw std::system_error(error, std::generic_category(), std::string(operation) + " " + path.toStdString());
}

bool exists(const QString &path)
{
    struct stat status;
    return ::lstat(native(path).constData(), &status) == 0;
}

bool isSymbolicLink(const QString &path)
{
    struct stat status;
    if (::lstat(native(path).constData(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        throwErrno(errno, "lstat", path);
    }
    return S_ISLNK(status.st_mode);
}

void ensureDirectory(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    struct stat status;
    if (::lstat(native(clean).constData(), &status) == 0) {
        if (S_ISDIR(status.st_mode))
            return;
        throwErrno(ENOTDIR, "mkdir", clean);
    }
    const QString parent = QFileInfo(clean).path();
    if (parent != clean && !parent.isEmpty())
        ensureDirectory(parent);
    if (::mkdir(native(clean).constData(), 0700) != 0 && errno != EEXIST)
        throwErrno(errno, "mkdir", clean);
}

Descriptor openForReading(const QString &path)
{
    return openChecked(path, O_RDONLY, 0);
}

qsizetype readSome(const Descriptor &fd, char *buffer, qsizetype capacity, const QString &path)
{
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, static_cast<size_t>(capacity));
        if (count >= 0)
            return count;
        if (errno != EINTR)
            throwErrno(errno, "read", path);
    }
}

QByteArray readAll(const QString &path, qint64 limit)
{
    const Descriptor fd = openForReading(path);
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const qsizetype count = readSome(fd, buffer, sizeof buffer, path);
        if (count == 0)
            return bytes;
        if (bytes.size() + count > limit)
            throwErrno(EFBIG, "read", path);
        bytes.append(buffer, count);
    }
}

void writeAll(const Descriptor &fd, const char *data, qsizetype size, const QString &path)
{
    while (size > 0) {
        const ssize_t count = ::write(fd.get(), data, static_cast<size_t>(size));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throwErrno(errno, "write", path);
        }
        data += count;
        size -= count;
    }
}

void syncFile(const Descriptor &fd, const QString &path)
{
    if (::fsync(fd.get()) != 0)
        throwErrno(errno, "fsync", path);
}

void appendLines(const QString &path, const QList<QByteArray> &lines)
{
    bool created = false;
    const Descriptor fd = openChecked(path, O_RDWR, 0600, &created);
    const off_t end = ::lseek(fd.get(), 0, SEEK_END);
    if (end < 0)
        throwErrno(errno, "seek", path);
    if (end > 0) {
        // A line torn by a crash must not swallow the first new record.
        char last = 0;
        const ssize_t count = ::pread(fd.get(), &last, 1, end - 1);
        if (count < 0)
            throwErrno(errno, "read", path);
        if (count != 1 || last != '\n')
            writeAll(fd, "\n", 1, path);
    }
    for (const QByteArray &line : lines)
        writeAll(fd, line.constData(), line.size(), path);
    syncFile(fd, path);
}

void syncDirectory(const QString &path)
{
    const int fd = ::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throwErrno(errno, "open", path);
    const Descriptor descriptor(fd);
    if (::fsync(fd) != 0 && errno != EINVAL)
        throwErrno(errno, "fsync", path);
}

void replaceAtomically(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    const QString folder = info.path();
    const QString temporary = folder + QLatin1Char('/') + QLatin1Char('.') + info.fileName() + QLatin1Char('.')
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".tmp");
    const QByteArray temporaryName = native(temporary);
    const int raw = ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (raw < 0)
        throw CreateError(errno, std::generic_category(), "create " + temporary.toStdString());
    try {
        Descriptor fd(raw);
        writeAll(fd, bytes.constData(), bytes.size(), temporary);
        syncFile(fd, temporary);
        if (::close(fd.release()) != 0)
            throwErrno(errno, "close", temporary);
        if (::rename(temporaryName.constData(), native(path).constData()) != 0)
            throwErrno(errno, "rename", path);
    } catch (...) {
        ::unlink(temporaryName.constData());
        throw;
    }
    syncDirectory(folder);
}

} // namespace SafeFile
