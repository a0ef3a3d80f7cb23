#pragma once

#include "platform/Date.h"

#include <QString>
#include <QtGlobal>
#include <functional>

// The file side of deleting history before a date, which
// UsageHistoryRecorder::remove goes through step by step. Every file is
// replaced by one rename or removed by one unlink, so a crash at any point
// leaves each history file either as it was or as it should end up, and
// running the deletion again with the same date completes it.
namespace HistoryDeletion {

// The points between the steps of a deletion, in order.
enum class Step { checked, archivePrepared, monthRewritten, usageFilesDone, checkpointWritten, archiveFinished };

// Told of each step on the deleting thread; an exception thrown from it ends
// the deletion there. Tests interrupt or hold a deletion with it.
using StepObserver = std::function<void(Step)>;

struct RewriteOutcome
{
    qint64 removed = 0;
    qint64 kept = 0;
};

// Keeps the records of one monthly usage file that end after `before`, through
// a hidden temporary file beside it that replaces it in one rename. The file
// stays untouched when nothing is removed and is deleted when nothing is kept.
RewriteOutcome rewriteMonthlyFile(const QString &directory, const QString &fileName, Date before);

} // namespace HistoryDeletion
