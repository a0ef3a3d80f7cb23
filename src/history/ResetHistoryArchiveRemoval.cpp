// Deleting archived resets before a date, in two phases around the
// recorder's rewrite of the usage files: the cut-off hides the old rows at
// once, the second phase removes them from the monthly files.
#include "history/ResetHistoryArchive.h"

#include "history/HistoryStorage.h"
#include "platform/SafeFile.h"

#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct RewriteCounts
{
    qint64 removed = 0;
    qint64 kept = 0;
};

} // namespace

void ResetHistoryArchive::prepareRemoval(Date before)
{
    const std::lock_guard guard(lock());
    ++generations()[m_directory];
    Index current;
    try {
        current = index(m_directory);
    } catch (const std::exception &error) {
        const auto *storage = dynamic_cast<const HistoryStorageError *>(&error);
        if (!dynamic_cast<const HistoryDecodingError *>(&error)
            && !(storage && storage->errorCase() == HistoryStorageError::invalidCheckpoint))
            throw;
        // A damaged index must not block the deletion the user asked for.
        m_recoveredDamagedIndex = true;
        current = Index {};
    }
    if (!current.deletedBefore || *current.deletedBefore < before)
        current.deletedBefore = before;
    save(current, m_directory);
}

void ResetHistoryArchive::finishRemoval(Date before)
{
    const std::lock_guard guard(lock());
    ++generations()[m_directory];
    for (const QString &path : files(m_directory)) {
        const QFileInfo info(path);
        const QString temporary = info.path() + QStringLiteral("/.") + info.fileName() + u'.'
            + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".rewrite");
        const QByteArray temporaryName = QFile::encodeName(temporary);
        const int raw = ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (raw < 0)
            throw HistoryStorageError(HistoryStorageError::cannotCreateFile);
        try {
            SafeFile::Descriptor fd(raw);
            RewriteCounts counts;
            std::exception_ptr writeFailure;
            stream(path, [&](const HistoryResetRecord &row) {
                if (row.observedAt < before) {
                    ++counts.removed;
                    return;
                }
                ++counts.kept;
                if (writeFailure)
                    return;
                try {
                    const QByteArray line = row.toJson() + '\n';
                    SafeFile::writeAll(fd, line.constData(), line.size(), temporary);
                } catch (...) {
                    writeFailure = std::current_exception();
                }
            });
            if (writeFailure)
                std::rethrow_exception(writeFailure);
            SafeFile::syncFile(fd, temporary);
            if (::close(fd.release()) != 0)
                SafeFile::throwErrno(errno, "close", temporary);
            if (counts.removed > 0 && counts.kept == 0) {
                if (::unlink(QFile::encodeName(path).constData()) != 0)
                    SafeFile::throwErrno(errno, "unlink", path);
            } else if (counts.removed > 0) {
                if (::rename(temporaryName.constData(), QFile::encodeName(path).constData()) != 0)
                    SafeFile::throwErrno(errno, "rename", path);
            }
            if (counts.removed > 0)
                SafeFile::syncDirectory(info.path());
        } catch (...) {
            ::unlink(temporaryName.constData());
            throw;
        }
        ::unlink(temporaryName.constData());
    }
    reload();
}
