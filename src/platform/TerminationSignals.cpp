/*
 * Installs and restores handlers for the three termination signals, and ToolRunGuard ties them to
 * a Cancellation. Its constructor clears the caught signal, publishes its Cancellation through an
 * atomic pointer and installs cancelOnSignal, which records the signal and cancels. endIfCaught
 * sets that signal back to its default action, unblocks it and raises it again. The destructor
 * restores the earlier handlers before clearing the pointer, so the handler never sees a
 * Cancellation that is gone.
 */
#include "platform/TerminationSignals.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <pthread.h>

namespace TerminationSignals {

namespace {

// What a guard's handler may touch: a signal belongs to the process.
std::atomic<Cancellation *> guardedCancellation {nullptr};
volatile std::sig_atomic_t caughtSignal = 0;

void cancelOnSignal(int number)
{
    const int savedErrno = errno;
    // Only the first signal is kept, so endIfCaught raises again the one that arrived first.
    if (caughtSignal == 0)
        caughtSignal = number;
    if (Cancellation *cancellation = guardedCancellation.load())
        cancellation->cancel();
    errno = savedErrno;
}

} // namespace

Previous catchWith(void (*handler)(int))
{
    Previous previous;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        struct sigaction inherited = {};
        if (::sigaction(numbers[i], nullptr, &inherited) != 0)
            continue;
        // An inherited SIG_IGN is left in place for SIGHUP and SIGINT; SIGTERM is replaced even
        // when it was ignored.
        if (numbers[i] != SIGTERM && inherited.sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = handler;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        // A signal whose install fails gets no entry, so restore leaves it alone.
        if (::sigaction(numbers[i], &action, nullptr) == 0)
            previous[i] = inherited;
    }
    return previous;
}

void restore(const Previous &previous)
{
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (previous[i])
            ::sigaction(numbers[i], &*previous[i], nullptr);
    }
}

ToolRunGuard::ToolRunGuard()
{
    caughtSignal = 0;
    guardedCancellation.store(&m_cancellation);
    m_previous = catchWith(cancelOnSignal);
}

ToolRunGuard::~ToolRunGuard()
{
    restore(m_previous);
    guardedCancellation.store(nullptr);
}

void ToolRunGuard::endIfCaught()
{
    const int number = caughtSignal;
    if (number == 0)
        return;
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(number, &standard, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(number);
    // Not reached: each of these signals ends the process by default.
    std::_Exit(128 + number);
}

} // namespace TerminationSignals
