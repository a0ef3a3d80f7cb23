#pragma once

#include "platform/Date.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

// The failures of history storage that the user sees, each with its one text.
class HistoryStorageError final : public std::exception
{
public:
    enum Case { cannotCreateFile, invalidCheckpoint, symbolicLink, invalidDate };

    // `systemError`: the errno behind the failure, when the system gave one.
    explicit HistoryStorageError(Case errorCase, int systemError = 0);
    Case errorCase() const { return m_case; }
    int systemError() const { return m_systemError; }
    QString localizedDescription() const;
    const char *what() const noexcept override { return m_text.constData(); }
    bool operator==(const HistoryStorageError &other) const { return m_case == other.m_case; }

private:
    Case m_case;
    int m_systemError;
    QByteArray m_text;
};

// The rules every reader and writer of the history folder shares. Months of
// file names are UTC months, never the user's.
namespace HistoryStorage {

inline constexpr auto checkpointName = "latest.json";

// The text shown after an operation's prefix: a storage error's own text, or
// for a failure of the system, a reason in the user's words and the history
// folder (never a temporary file or the system's English text).
QString failureText(const std::exception &error, const QString &directory);

// Refuses a link in place of the folder, then creates it (and parents) with 0700.
void ensureDirectory(const QString &directory);
// Throws HistoryStorageError::symbolicLink when the path itself is a link, dangling or not.
void rejectSymbolicLink(const QString &path);
// Runs an operation of the private-file layer with its failures in the
// history's own terms: a file that cannot be created is cannotCreateFile
// (with the system's reason), a
// link met where none may be (ELOOP) is symbolicLink; anything else goes on as it came.
void mapFileErrors(const std::function<void()> &operation);

// "usage-%04d-%02d.jsonl" of the date's UTC month.
QString filename(Date date);
// The first instant of the named month, or nothing when the name is not a monthly usage file name.
std::optional<Date> fileMonth(QStringView name);
Date monthStart(Date date);
// Year and month (UTC) of a valid history date.
void yearAndMonth(Date date, int *year, int *month);
Date firstInstantOfMonth(int year, int month);

// The checkpoint, the reset index and the monthly usage and reset files.
bool isHistoryFileName(QStringView name);

// Deletes the hidden temporary files that an interrupted rewrite or replace
// of a history file or of a deletion's cut-off marker left in the folder: a
// rewrite's copy may still hold history the user asked to delete.
void removeLeftoverTemporaries(const QString &directory);

} // namespace HistoryStorage

// Runs `operation`; the text shown after an operation's prefix for what it
// threw (HistoryStorage::failureText), or nothing when it succeeded.
std::optional<QString> failureDescription(const QString &directory, const std::function<void()> &operation);
