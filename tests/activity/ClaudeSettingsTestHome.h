/*
 * Gives each installer test its own temporary home, with the settings path and install folder
 * taken from ClaudeSettingsFile, plus raw and JSON read/write helpers over them. The identity and
 * permission helpers let a test tell whether a call rewrote a file without comparing its contents.
 */
#pragma once

#include "activity/ClaudeSettingsFile.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

// A temporary home with Claude Code's settings folder, and the small file
// helpers the installer tests share.
class ClaudeSettingsTestHome
{
public:
    QString home() const { return m_home.path(); }
    QString settingsPath() const { return ClaudeSettingsFile::path(home()); }
    QString installFile(const QString &name) const { return ClaudeSettingsFile::installFolder(home()) + u'/' + name; }

    static QByteArray read(const QString &path)
    {
        QFile file(path);
        // A missing or unreadable file reads as an empty byte array, which settings() and record()
        // then parse into an empty object.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static void write(const QString &path, const QByteArray &bytes)
    {
        // Parent folders are made first so a test can write into a home whose settings folder does
        // not exist yet; ASSERT_TRUE is usable here only because the function returns void.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    void writeSettings(const QJsonObject &object) const
    {
        write(settingsPath(), QJsonDocument(object).toJson(QJsonDocument::Indented));
    }
    QJsonObject settings() const { return QJsonDocument::fromJson(read(settingsPath())).object(); }
    QJsonObject record(const QString &name) const { return QJsonDocument::fromJson(read(installFile(name))).object(); }

    // Inode and modification time: an atomic replace changes the inode.
    static std::optional<std::pair<ino_t, qint64>> identity(const QString &path)
    {
        struct stat status;
        // lstat describes a symbolic link itself, not its target; a missing path gives nullopt.
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
            return std::nullopt;
        // The modification time becomes one nanosecond count, e.g. 5 s and 250 ns give 5000000250.
        return std::pair(status.st_ino, status.st_mtim.tv_nsec + status.st_mtim.tv_sec * 1000000000LL);
    }
    static mode_t permissions(const QString &path)
    {
        struct stat status;
        ::lstat(QFile::encodeName(path).constData(), &status);
        // The mask keeps the permission bits plus setuid, setgid and sticky, so a plain 0600 file
        // compares as 0600 whatever its type bits.
        return status.st_mode & 07777;
    }
    QStringList installFolderEntries(const QString &prefix) const
    {
        // Hidden files are listed too; only regular files whose names start with the prefix count.
        return QDir(ClaudeSettingsFile::installFolder(home())).entryList({prefix + u'*'}, QDir::Files | QDir::Hidden);
    }

private:
    TestSupport::TemporaryHome m_home;
};
