/*
 * Wraps each PrivateFile call so that callers can work with QString paths. Every path becomes
 * file-system bytes through native, byte results come back as QByteArray, and directory names are
 * decoded with the same file-system encoding. A negative size limit is clamped to zero before it
 * is turned into an unsigned size. readJsonObject puts JSON parsing on top of readCapped, so it
 * keeps the same cap and the same rule for the last link of the path.
 */
#include "platform/SafeFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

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

void ensureDirectory(const QString &path, LastLink atFolder)
{
    PrivateFile::ensureDirectory(native(path), atFolder);
}

QStringList listDirectory(const QString &path)
{
    QStringList names;
    for (const std::string &name : PrivateFile::listDirectory(native(path)))
        names.append(QFile::decodeName(QByteArray::fromStdString(name)));
    return names;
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
    // qMax turns a negative limit into 0; without it, -1 cast to size_t would become the largest
    // size and lift the cap.
    const std::string bytes = PrivateFile::readAll(native(path), static_cast<size_t>(qMax<qint64>(limit, 0)));
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::optional<QByteArray> readCapped(const QString &path, qint64 limit, LastLink last)
{
    const auto bytes = PrivateFile::readCapped(native(path), static_cast<size_t>(qMax<qint64>(limit, 0)), last);
    if (!bytes)
        return std::nullopt;
    return QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size()));
}

std::optional<QJsonObject> readJsonObject(const QString &path, qint64 limit, LastLink last)
{
    const std::optional<QByteArray> bytes = readCapped(path, limit, last);
    if (!bytes)
        return std::nullopt;
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    // A parse error and valid JSON whose top level is an array or a scalar both give nothing.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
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
    // Lines are joined as given, with no separator added, so any newline must already be part of
    // each line.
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
