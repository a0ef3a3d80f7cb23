#include "platform/SafeFile.h"

#include <QFile>

namespace SafeFile {

std::string native(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

void throwErrno(int error, const char *operation, const QString &path)
{
    PrivateFile::throwErrno(error, operation, native(path));
}

bool exists(const QString &path)
{
    return PrivateFile::exists(native(path));
}

bool isSymbolicLink(const QString &path)
{
    return PrivateFile::isSymbolicLink(native(path));
}

void ensureDirectory(const QString &path)
{
    PrivateFile::ensureDirectory(native(path));
}

Descriptor openForReading(const QString &path)
{
    return PrivateFile::openForReading(native(path));
}

qsizetype readSome(const Descriptor &fd, char *buffer, qsizetype capacity, const QString &path)
{
    return static_cast<qsizetype>(PrivateFile::readSome(fd, buffer, static_cast<size_t>(capacity), native(path)));
}

QByteArray readAll(const QString &path, qint64 limit)
{
    const std::string bytes = PrivateFile::readAll(native(path), static_cast<size_t>(qMax<qint64>(limit, 0)));
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

void writeAll(const Descriptor &fd, const char *data, qsizetype size, const QString &path)
{
    PrivateFile::writeAll(fd, data, static_cast<size_t>(size), native(path));
}

void syncFile(const Descriptor &fd, const QString &path)
{
    PrivateFile::syncFile(fd, native(path));
}

void appendLines(const QString &path, const QList<QByteArray> &lines)
{
    QByteArray joined;
    for (const QByteArray &line : lines)
        joined.append(line);
    PrivateFile::appendLines(native(path), std::string_view(joined.constData(), static_cast<size_t>(joined.size())));
}

void replaceAtomically(const QString &path, const QByteArray &bytes)
{
    PrivateFile::replaceAtomically(native(path),
                                   std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

void syncDirectory(const QString &path)
{
    PrivateFile::syncDirectory(native(path));
}

} // namespace SafeFile
