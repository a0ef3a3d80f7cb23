#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <stdexcept>
#include <sys/types.h>
#include <system_error>

// File operations for the program's private files: no symbolic link is ever
// followed at the last path component, every descriptor is checked with
// fstat after it was opened (no gap between check and use), folders are
// created 0700 and files 0600. Failures throw std::system_error with the
// path in the message.
namespace SafeFile {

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

[[noreturn]] void throwErrno(int error, const char *operation, const QString &path);

// True when something exists at the path itself (a dangling link counts).
bool exists(const QString &path);
// True when the path itself is a symbolic link; throws when it cannot be examined (other than missing).
bool isSymbolicLink(const QString &path);

// Creates the folder and missing parents with 0700; an existing folder is left as it is.
void ensureDirectory(const QString &path);

// Opens a regular file for reading without following a link.
Descriptor openForReading(const QString &path);
// Reads up to `capacity` bytes; 0 at the end of the file. Retries on EINTR.
qsizetype readSome(const Descriptor &fd, char *buffer, qsizetype capacity, const QString &path);
// Reads a whole regular file of at most `limit` bytes (more throws EFBIG).
QByteArray readAll(const QString &path, qint64 limit);
void writeAll(const Descriptor &fd, const char *data, qsizetype size, const QString &path);
void syncFile(const Descriptor &fd, const QString &path);

// Appends each line (the caller adds the line feed) with one write after
// restoring a missing final line feed, then synchronises. A missing file is
// created with 0600 (CreateError when that fails).
void appendLines(const QString &path, const QList<QByteArray> &lines);

// Writes the bytes into a temporary 0600 file beside the target, synchronises
// it, renames it over the target and synchronises the folder.
void replaceAtomically(const QString &path, const QByteArray &bytes);

// Synchronises a folder so that a rename or unlink in it is durable.
void syncDirectory(const QString &path);

} // namespace SafeFile
