#pragma once

#include "platform/Date.h"

#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>

// The file side of deleting history before a date, which
// UsageHistoryRecorder::remove goes through step by step. Every file is
// replaced by one rename or removed by one unlink, so a crash at any point
// leaves each history file either as it was or as it should end up, and
// running the deletion again with the same date completes it.
namespace HistoryDeletion {

// The points between the steps of a deletion, in order.
enum class Step {
    checked,
    cutOffRecorded,
    archivePrepared,
    monthRewritten,
    usageFilesDone,
    checkpointWritten,
    archiveFinished
};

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

// The confirmed cut-off of a deletion that has not finished yet, kept in the
// history folder from before the first file is rewritten until the deletion
// is complete: a deletion cut short by a kill or a failure is finished when
// the history is next opened, and reads hide what it is meant to remove.
inline constexpr auto cutOffMarkerName = "deletion-cut-off.json";

struct CutOff
{
    Date before;
    // When the deletion was asked for.
    Date at;
};

struct CutOffMarker
{
    enum class State { absent, valid, unreadable };
    State state = State::absent;
    CutOff cutOff;
};

// Never throws: a marker that cannot be read or makes no sense is unreadable,
// which counts as no marker at all.
CutOffMarker readCutOffMarker(const QString &directory);
// Written whole through a synchronised temporary file and one rename.
void recordCutOff(const QString &directory, CutOff cutOff);
void clearCutOff(const QString &directory);
// The cut-off of an unfinished deletion, when the folder holds a valid marker.
std::optional<Date> unfinishedCutOff(const QString &directory);

// One line on standard error, for what the user does not see in the window.
void report(const QString &line);

} // namespace HistoryDeletion
