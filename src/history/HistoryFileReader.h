#pragma once

#include "history/HistoryReadOptions.h"
#include "history/HistoryRecordParser.h"
#include "history/HistoryRecords.h"
#include "platform/Date.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>

// The read side of the monthly usage files. Stateless and lock-free: it may
// run on any thread while the recorder appends, because it only ever hands
// on whole lines.
namespace HistoryFileReader {

inline constexpr qsizetype chunkSize = 65536;
inline constexpr qsizetype usageLineLimit = 131072;

// Asked before every read from a file (HistoryReadOptions::cancelled).
using IsCancelled = std::function<bool()>;

class ReadCancelled final : public std::exception
{
public:
    const char *what() const noexcept override { return "history read cancelled"; }
};

// Calls `line` with every complete line of the file (without its line feed),
// in order, reading 64 KiB at a time. Lines longer than `lineLimit` are
// dropped as they arrive; a last line without a line feed is never handed on.
// A link in place of the file throws HistoryStorageError::symbolicLink.
void forEachLine(const QString &path, qsizetype lineLimit, const std::function<void(QByteArrayView)> &line);

// Paths of the regular monthly usage files of the folder, in month order.
QStringList historyFiles(const QString &directory);
// Those of them whose month can overlap [start, end] (decided from their names alone), in month order.
QStringList filesForRange(const QString &directory, Date start, Date end);

using Span = HistoryRecordParser::Span;

// Every valid record of one usage file, in line order; damaged lines are
// skipped. With a span, only the records whose interval meets it (closed
// bounds); a line outside it is passed over as soon as that is certain,
// mostly without being decoded whole. The record is lent for the call: every
// line is decoded into the same one, so move out or copy what is kept.
// A file of a closed month that was read whole once this run, unchanged
// since and then found in order of its records' start, is read only from the
// first line that can meet the span to the last, both found by bisection over
// byte offsets; a probe that meets damage or disorder, or one line too long
// for the search to narrow past, makes it read the whole file.
// `everyRecordInside`, when given, is cleared when a line was passed over for
// lying outside the span.
void visitRecords(const QString &path, const std::optional<Span> &span,
                  const std::function<void(UsageHistoryRecord &)> &visit, bool *everyRecordInside = nullptr,
                  const HistoryReadOptions &options = {});
// Reads the file of the month before `now`'s once, handing on nothing, when
// it is closed and not read before: the first day or week chart of a month
// that reaches back into it then finds its lines by bisection instead of
// reading it whole. False while the file is too fresh to be remembered (see
// HistoryReadCache); true once there is nothing more to do.
bool learnPreviousMonth(const QString &directory, Date now, const HistoryReadOptions &options = {});
// Every valid record of one usage file, in line order; damaged lines are skipped.
// The record is handed over to be kept (a const reference parameter works too).
void streamRecords(const QString &path, const std::function<void(UsageHistoryRecord &&)> &consume,
                   const HistoryReadOptions &options = {});
// The earliest firstObservedAt of the valid records of one usage file. Reads
// from the start only as far as the order of the lines allows: records are
// observed no earlier than they start.
std::optional<Date> earliestObservation(const QString &path);
// intervalStart, then provider raw value, then windowID, then the id's text.
bool recordOrder(const UsageHistoryRecord &a, const UsageHistoryRecord &b);
// The records overlapping [start, end], each id once (the first in file then
// line order wins), handed on in file then line order as they are read, lent
// as by visitRecords. Beside the line being read it holds only the ids taken,
// in a table of 16-byte ids kept at most half full (8 MiB for a month of
// one-minute history of five windows). Nothing when start or end is not a
// valid history date.
void forEachInRange(const QString &directory, Date start, Date end,
                    const std::function<void(UsageHistoryRecord &)> &visit, const HistoryReadOptions &options = {});
// The records overlapping [start, end], each id once (first occurrence wins), in record order.
QList<UsageHistoryRecord> read(const QString &directory, Date start, Date end, const HistoryReadOptions &options = {});
// Every valid record of every usage file, duplicates included, files in month order.
void forEachArchivedRecord(const QString &directory, const std::function<void(UsageHistoryRecord &&)> &consume,
                           const HistoryReadOptions &options = {});

} // namespace HistoryFileReader
