#pragma once

#include "platform/hook/PrivateFile.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Qt-typed entry points to the private-file layer (PrivateFile), for the code
// that holds its paths as QString. Same rules, same errors.
namespace SafeFile {

using CreateError = PrivateFile::CreateError;
using Descriptor = PrivateFile::Descriptor;
using LastLink = PrivateFile::LastLink;
using TemporaryFile = PrivateFile::TemporaryFile;

// The path in the file system's encoding.
std::string native(const QString &path);

[[noreturn]] void throwErrno(int error, const char *operation, const QString &path);

bool exists(const QString &path);
bool isSymbolicLink(const QString &path);
void ensureDirectory(const QString &path, LastLink atFolder = LastLink::follow);
QStringList listDirectory(const QString &path);
Descriptor openForReading(const QString &path);
qsizetype readSome(const Descriptor &fd, char *buffer, qsizetype capacity, const QString &path);
QByteArray readAll(const QString &path, qint64 limit);
std::optional<QByteArray> readCapped(const QString &path, qint64 limit, LastLink last = LastLink::refuse);
// The JSON object of a file read with readCapped; nothing for any other content.
std::optional<QJsonObject> readJsonObject(const QString &path, qint64 limit, LastLink last = LastLink::refuse);
void writeAll(const Descriptor &fd, const char *data, qsizetype size, const QString &path);
void syncFile(const Descriptor &fd, const QString &path);
void appendLines(const QString &path, const QList<QByteArray> &lines);
void replaceAtomically(const QString &path, const QByteArray &bytes);
void syncDirectory(const QString &path);

} // namespace SafeFile
