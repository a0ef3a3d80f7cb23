/*
 * Turns failures of the history folder into the text the user sees, and maps dates to the UTC
 * month names of the monthly usage files and back. `failureDescription` runs an operation and
 * hands anything it throws to `failureText`, which checks the exception's type in a fixed order.
 * `mapFileErrors` and `ensureDirectory` recast errors of the private-file layer as
 * `HistoryStorageError` before they reach that text. `filename`, `fileMonth` and `monthStart` all
 * go through the pair `yearAndMonth` / `firstInstantOfMonth`, which undo each other for valid
 * history dates.
 */
#include "history/HistoryStorage.h"

#include "history/HistoryDeletion.h"
#include "history/ResetHistoryArchive.h"
#include "platform/SafeFile.h"

#include <QDir>

#include <cerrno>
#include <cmath>
#include <new>
#include <system_error>

namespace {

const char *textOf(HistoryStorageError::Case errorCase)
{
    switch (errorCase) {
    // `failureText` chops the last character of a text that carries a system error, so each text
    // here ends in one full-width stop.
    case HistoryStorageError::cannotCreateFile:
        return "无法创建用量历史文件。";
    case HistoryStorageError::invalidCheckpoint:
        return "历史索引损坏，正在使用有效的记录恢复。";
    case HistoryStorageError::symbolicLink:
        return "历史目录包含外部文件链接，无法安全写入。";
    case HistoryStorageError::invalidDate:
        return "所选历史清理日期无效。";
    }
    return "";
}

// Days from 1970-01-01 to the first day of a month (proleptic Gregorian).
qint64 daysFromCivil(qint64 year, unsigned month, unsigned day)
{
    // January and February count as months 13 and 14 of the year before, so a leap day falls at
    // the end of the counted year. Tracing (1970, 1, 1): year 1969, era 4, yearOfEra 369,
    // dayOfYear 306, dayOfEra 135080, and 4 × 146097 + 135080 − 719468 = 0.
    year -= month <= 2;
    // Floor division, so negative years land in the era below.
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<qint64>(dayOfEra) - 719468;
}

// Why a call of the system failed, in the user's words, without final punctuation.
QString systemFailureReason(int error)
{
    switch (error) {
    case ENOSPC:
        return QStringLiteral("磁盘已满");
    case EDQUOT:
        return QStringLiteral("磁盘配额已用完");
    case EROFS:
        return QStringLiteral("磁盘为只读");
    case EACCES:
    case EPERM:
        return QStringLiteral("没有访问权限");
    case EIO:
        return QStringLiteral("磁盘读写出错");
    case ENOENT:
        return QStringLiteral("文件或文件夹不存在");
    case EISDIR:
    case ENOTDIR:
        return QStringLiteral("同名的文件或文件夹占用了所需位置");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("打开的文件过多");
    case ENOMEM:
        return QStringLiteral("内存不足");
    case EFBIG:
        return QStringLiteral("文件过大");
    case ENAMETOOLONG:
        return QStringLiteral("路径过长");
    default:
        return QStringLiteral("文件操作失败，错误码 %1").arg(error);
    }
}

} // namespace

// The text is fixed by the case here; `what()` points into `m_text`, so that pointer lives only as
// long as this error object.
HistoryStorageError::HistoryStorageError(Case errorCase, int systemError)
    : m_case(errorCase), m_systemError(systemError), m_text(textOf(errorCase))
{
}

QString HistoryStorageError::localizedDescription() const
{
    return QString::fromUtf8(m_text);
}

namespace HistoryStorage {

QString failureText(const std::exception &error, const QString &directory)
{
    // The system's own text is English and names the file it failed on, often
    // a hidden temporary one: the folder is what the user can look at.
    const auto inFolder = [&](int systemError) {
        return systemFailureReason(systemError) + QStringLiteral("（历史目录 ") + QDir::toNativeSeparators(directory)
            + QStringLiteral("）");
    };
    // A storage error is checked first, then a system error, then running out of memory; anything
    // else shows its own `what()`.
    if (const auto *storage = dynamic_cast<const HistoryStorageError *>(&error)) {
        // Zero means no errno came with the failure, so the case's text is shown unchanged.
        if (storage->systemError() == 0)
            return storage->localizedDescription();
        // "无法创建用量历史文件。" becomes "无法创建用量历史文件，磁盘为只读（历史目录 …）。"
        QString text = storage->localizedDescription();
        text.chop(1);
        return text + u'，' + inFolder(storage->systemError()) + u'。';
    }
    // Only errors in the generic or system category are taken as errno values that
    // `systemFailureReason` can name.
    if (const auto *system = dynamic_cast<const std::system_error *>(&error); system
        && (system->code().category() == std::generic_category()
            || system->code().category() == std::system_category())) {
        return inFolder(system->code().value()) + u'。';
    }
    if (dynamic_cast<const std::bad_alloc *>(&error))
        return systemFailureReason(ENOMEM) + u'。';
    return QString::fromLocal8Bit(error.what());
}

void rejectSymbolicLink(const QString &path)
{
    if (SafeFile::isSymbolicLink(path))
        throw HistoryStorageError(HistoryStorageError::symbolicLink);
}

void mapFileErrors(const std::function<void()> &operation)
{
    try {
        operation();
    } catch (const SafeFile::CreateError &error) {
        throw HistoryStorageError(HistoryStorageError::cannotCreateFile, error.code().value());
    } catch (const std::system_error &error) {
        // Every other system error is rethrown with `throw;`, which keeps its original type.
        if (error.code().value() == ELOOP)
            throw HistoryStorageError(HistoryStorageError::symbolicLink);
        throw;
    }
}

void ensureDirectory(const QString &directory)
{
    // Checked here, before the creation call, so a link at the folder itself is refused rather
    // than followed.
    rejectSymbolicLink(directory);
    // A linked data folder above is followed; a link at the folder itself is not.
    mapFileErrors([&] { SafeFile::ensureDirectory(directory, SafeFile::LastLink::refuse); });
}

void yearAndMonth(Date date, int *year, int *month)
{
    // Flooring puts each instant into its UTC day. Tracing day 31: z = 719499, era 4, dayOfEra
    // 135111, yearOfEra 369, dayOfYear 337, mp 11, m 2, so the result is February 1970.
    const qint64 days = static_cast<qint64>(std::floor(date.secondsSince1970() / 86400.0));
    // Civil-from-days (Howard Hinnant's algorithm).
    const qint64 z = days + 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(z - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<int>(static_cast<qint64>(yearOfEra) + era * 400 + (m <= 2));
    *month = static_cast<int>(m);
}

Date firstInstantOfMonth(int year, int month)
{
    return Date(static_cast<double>(daysFromCivil(year, static_cast<unsigned>(month), 1)) * 86400.0);
}

QString filename(Date date)
{
    int year = 0;
    int month = 0;
    yearAndMonth(date, &year, &month);
    // Zero-padded, so year 987 and month 3 give "usage-0987-03.jsonl"; that is exactly 19
    // characters, which is what `fileMonth` checks for.
    return QStringLiteral("usage-%1-%2.jsonl").arg(year, 4, 10, QLatin1Char('0')).arg(month, 2, 10, QLatin1Char('0'));
}

std::optional<Date> fileMonth(QStringView name)
{
    // 19 UTF-16 units of ASCII are 19 UTF-8 bytes; anything else is refused below.
    if (name.size() != 19 || !name.startsWith(u"usage-") || !name.endsWith(u".jsonl"))
        return std::nullopt;
    const QStringView middle = name.mid(6, 7);
    if (middle.at(4) != u'-')
        return std::nullopt;
    int year = 0;
    int month = 0;
    for (qsizetype i = 0; i < 7; ++i) {
        if (i == 4)
            continue;
        const char16_t c = middle.at(i).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        if (i < 4)
            year = year * 10 + (c - u'0');
        else
            month = month * 10 + (c - u'0');
    }
    // Rejects year 0000 and months 00 or 13 and above; the digit loop before it already refused
    // any non-digit character.
    if (year < 1 || month < 1 || month > 12)
        return std::nullopt;
    return firstInstantOfMonth(year, month);
}

Date monthStart(Date date)
{
    int year = 0;
    int month = 0;
    yearAndMonth(date, &year, &month);
    return firstInstantOfMonth(year, month);
}

bool isHistoryFileName(QStringView name)
{
    // Covers the checkpoint, the reset index, the monthly usage files and the monthly reset files.
    return name == QLatin1String(checkpointName) || name == u"reset-history-index.json" || fileMonth(name)
        || ResetHistoryArchive::isMonthlyFilename(name);
}

void removeLeftoverTemporaries(const QString &directory)
{
    PrivateFile::removeOrphanedTemporaries(
        SafeFile::native(directory), {".rewrite", ".tmp"}, [](std::string_view name) {
            // The file name arrives as UTF-8 bytes. Only history file names and the deletion's
            // cut-off marker are accepted, so other files in the folder are never matched.
            const QString owned = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
            return isHistoryFileName(owned) || owned == QLatin1String(HistoryDeletion::cutOffMarkerName);
        });
}

} // namespace HistoryStorage

std::optional<QString> failureDescription(const QString &directory, const std::function<void()> &operation)
{
    // Only `std::exception` is caught; anything else thrown by the operation passes through
    // unchanged.
    try {
        operation();
    } catch (const std::exception &error) {
        return HistoryStorage::failureText(error, directory);
    }
    return std::nullopt;
}
