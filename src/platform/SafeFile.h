#pragma once

#include "platform/PrivateFile.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Qt-typed entry points to the private-file layer (PrivateFile), for the code
// that holds its paths as QString. Same rules, same errors.
namespace SafeFile {

using CreateError = PrivateFile::CreateError;
using Descriptor = PrivateFile::Descriptor;

// The path in the file system's encoding.
std::string native(const QString &path);

[[noreturn]] void throwErrno(int error, const char *operation, const QString &path);

bool exists(const QString &path);
bool isSymbolicLink(const QString &path);
void ensureDirectory(const QString &path);
Descriptor openForReading(const QString &path);
qsizetype readSome(const Descriptor &fd, char *buffer, qsizetype capacity, const QString &path);
QByteArray readAll(const QString &path, qint64 limit);
void writeAll(const Descriptor &fd, const char *data, qsizetype size, const QString &path);
void syncFile(const Descriptor &fd, const QString &path);
void appendLines(const QString &path, const QList<QByteArray> &lines);
void replaceAtomically(const QString &path, const QByteArray &bytes);
void syncDirectory(const QString &path);

} // namespace SafeFile
