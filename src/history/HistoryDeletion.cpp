#include "history/HistoryDeletion.h"

#include "history/HistoryFileReader.h"
#include "history/HistoryStorage.h"
#include "platform/SafeFile.h"

#include <QFile>

#include <cerrno>
#include <exception>
#include <optional>
#include <unistd.h>

namespace HistoryDeletion {

RewriteOutcome rewriteMonthlyFile(const QString &directory, const QString &fileName, Date before)
{
    const QString path = directory + QLatin1Char('/') + fileName;
    std::optional<SafeFile::TemporaryFile> rewrite;
    HistoryStorage::mapFileErrors([&] { rewrite.emplace(SafeFile::native(path), ".rewrite"); });

    RewriteOutcome outcome;
    std::exception_ptr writeFailure;
    QByteArray buffered;
    HistoryFileReader::streamRecords(path, [&](const UsageHistoryRecord &record) {
        if (!(record.intervalEnd > before)) {
            ++outcome.removed;
            return;
        }
        ++outcome.kept;
        if (writeFailure)
            return;
        try {
            buffered += record.toJson();
            buffered += '\n';
            // Streamed through a small buffer: a month is never held in memory.
            if (buffered.size() >= HistoryFileReader::chunkSize) {
                rewrite->write(std::string_view(buffered.constData(), static_cast<size_t>(buffered.size())));
                buffered.clear();
            }
        } catch (...) {
            writeFailure = std::current_exception();
        }
    });
    if (writeFailure)
        std::rethrow_exception(writeFailure);
    rewrite->write(std::string_view(buffered.constData(), static_cast<size_t>(buffered.size())));
    rewrite->finish();

    if (outcome.removed == 0)
        return outcome;
    if (outcome.kept == 0) {
        if (::unlink(QFile::encodeName(path).constData()) != 0)
            SafeFile::throwErrno(errno, "unlink", path);
        SafeFile::syncDirectory(directory);
    } else {
        rewrite->replaceTarget();
    }
    return outcome;
}

} // namespace HistoryDeletion
