// Deleting archived resets before a date, in two phases around the
// recorder's rewrite of the usage files: the cut-off hides the old rows at
// once, the second phase removes them from the monthly files.
#include "history/ResetHistoryArchive.h"

#include "history/HistoryStorage.h"
#include "platform/SafeFile.h"

#include <QFileInfo>

#include <cerrno>
#include <optional>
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
        if (!isRepairableDamage(error, m_directory))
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
        std::optional<SafeFile::TemporaryFile> rewrite;
        HistoryStorage::mapFileErrors([&] { rewrite.emplace(SafeFile::native(path), ".rewrite"); });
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
                rewrite->write(std::string_view(line.constData(), static_cast<size_t>(line.size())));
            } catch (...) {
                writeFailure = std::current_exception();
            }
        });
        if (writeFailure)
            std::rethrow_exception(writeFailure);
        rewrite->finish();
        if (counts.removed > 0 && counts.kept == 0) {
            if (::unlink(QFile::encodeName(path).constData()) != 0)
                SafeFile::throwErrno(errno, "unlink", path);
            SafeFile::syncDirectory(QFileInfo(path).path());
        } else if (counts.removed > 0) {
            rewrite->replaceTarget();
        }
    }
    reload();
}
