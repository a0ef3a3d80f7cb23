/*
 * Implements the file steps of a history deletion: reading, writing and clearing the cut-off
 * marker that records a deletion still in progress, and rewriting one monthly file without the
 * records that end at or before the cut-off. The marker is a small JSON object with a version of 1
 * and two dates, written through an atomic replace and removed by unlink followed by a directory
 * sync. rewriteMonthlyFile streams the file into a temporary beside it, then keeps the original,
 * unlinks it or renames the temporary over it, depending on what was removed and kept.
 */
#include "history/HistoryDeletion.h"

#include "history/HistoryFileReader.h"
#include "history/HistoryJson.h"
#include "history/HistoryRecords.h"
#include "history/HistoryStorage.h"
#include "platform/SafeFile.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <optional>
#include <unistd.h>

namespace HistoryDeletion {

namespace {

// A marker is a few dozen bytes; anything much larger is not one.
constexpr qint64 markerSizeLimit = 4096;

QString markerPath(const QString &directory)
{
    return directory + QLatin1Char('/') + QLatin1String(cutOffMarkerName);
}

std::optional<CutOff> parseMarker(const QByteArray &bytes)
{
    try {
        const QJsonObject object = HistoryJson::parseObject(bytes);
        // Any version other than 1 makes the marker count as unreadable.
        if (HistoryJson::requiredInteger(object, "version") != 1)
            return std::nullopt;
        const CutOff cutOff {HistoryJson::requiredDate(object, "before"), HistoryJson::requiredDate(object, "at")};
        if (!isValidHistoryDate(cutOff.before) || !isValidHistoryDate(cutOff.at))
            return std::nullopt;
        return cutOff;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace

CutOffMarker readCutOffMarker(const QString &directory)
{
    const QString path = markerPath(directory);
    if (!SafeFile::exists(path))
        return {};
    // A link, a folder or a FIFO under the marker's name reads as nothing here.
    if (const auto bytes = SafeFile::readCapped(path, markerSizeLimit)) {
        if (const auto cutOff = parseMarker(*bytes))
            return {CutOffMarker::State::valid, *cutOff};
    }
    // Removed by a deletion finishing meanwhile: no marker, not a damaged one.
    if (!SafeFile::exists(path))
        return {};
    return {CutOffMarker::State::unreadable, {}};
}

void recordCutOff(const QString &directory, CutOff cutOff)
{
    QByteArray out;
    {
        HistoryJson::ObjectWriter writer(out);
        writer.date("at", cutOff.at);
        writer.date("before", cutOff.before);
        writer.integer("version", 1);
    }
    HistoryStorage::mapFileErrors([&] { SafeFile::replaceAtomically(markerPath(directory), out); });
}

void clearCutOff(const QString &directory)
{
    const QString path = markerPath(directory);
    if (::unlink(QFile::encodeName(path).constData()) != 0) {
        // A marker that is already gone counts as cleared, and no directory sync is done.
        if (errno == ENOENT)
            return;
        SafeFile::throwErrno(errno, "unlink", path);
    }
    // The sync after a real unlink makes the removal itself durable.
    SafeFile::syncDirectory(directory);
}

std::optional<Date> unfinishedCutOff(const QString &directory)
{
    const CutOffMarker marker = readCutOffMarker(directory);
    if (marker.state != CutOffMarker::State::valid)
        return std::nullopt;
    return marker.cutOff.before;
}

void report(const QString &line)
{
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}

RewriteOutcome rewriteMonthlyFile(const QString &directory, const QString &fileName, Date before)
{
    const QString path = directory + QLatin1Char('/') + fileName;
    std::optional<SafeFile::TemporaryFile> rewrite;
    HistoryStorage::mapFileErrors([&] { rewrite.emplace(SafeFile::native(path), ".rewrite"); });

    RewriteOutcome outcome;
    std::exception_ptr writeFailure;
    QByteArray buffered;
    HistoryFileReader::streamRecords(path, [&](const UsageHistoryRecord &record) {
        // A record whose end equals `before` is removed too: with `before` at 12:00, an interval
        // ending at 12:00 goes and one ending at 12:00:01 stays.
        if (!(record.intervalEnd > before)) {
            ++outcome.removed;
            return;
        }
        ++outcome.kept;
        // After a failed write the stream still runs to its end, so the counts stay whole, and the
        // failure is thrown once it is over.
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
    // The tail under one chunk is written, and the temporary finished, before deciding what
    // happens to the original.
    rewrite->write(std::string_view(buffered.constData(), static_cast<size_t>(buffered.size())));
    rewrite->finish();

    // With nothing removed the temporary never replaces the file, which stays byte for byte as it
    // was.
    if (outcome.removed == 0)
        return outcome;
    if (outcome.kept == 0) {
        // With nothing kept the file is unlinked rather than replaced by an empty one.
        if (::unlink(QFile::encodeName(path).constData()) != 0)
            SafeFile::throwErrno(errno, "unlink", path);
        SafeFile::syncDirectory(directory);
    } else {
        rewrite->replaceTarget();
    }
    return outcome;
}

} // namespace HistoryDeletion
