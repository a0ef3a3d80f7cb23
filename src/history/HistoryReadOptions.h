#pragma once

#include <functional>

// How a read of the history files goes, beside what it reads; the defaults
// are the application's own.
struct HistoryReadOptions
{
    static constexpr double defaultSettlingSeconds = 5.0;
    static constexpr int defaultParallelReads = 4;

    // Asked before every read from a file; once it says true, the read throws
    // HistoryFileReader::ReadCancelled. A read that nobody waits for any more
    // (the application quits) thus ends at its next read, whatever it meets in
    // the files. Empty: never cancelled.
    std::function<bool()> cancelled;
    // How long after its last change a file of a closed month counts as
    // settled, so that what a read learns of it is kept (HistoryReadCache): a
    // file touched this recently may still be in the middle of a change that
    // leaves its size and times as they were (time stamps are coarse).
    double settlingSeconds = defaultSettlingSeconds;
    // How many files a chart read summarises at once on a first read; at least one.
    int parallelReads = defaultParallelReads;
};
