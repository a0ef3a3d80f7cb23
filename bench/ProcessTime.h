#pragma once

#include <QEventLoop>
#include <QTimer>
#include <ctime>

// What the processor-share measurements of the benchmarks share.
namespace ProcessTime {

// Processor time the whole process has used, in seconds.
inline double processSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Sleeps in the event loop, as the application does between events.
inline void runEventLoopFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace ProcessTime
