/*
 * Watches for the wall clock being set, using a realtime timerfd armed for the far future with
 * cancel-on-set. A QSocketNotifier calls readClockWatch when the descriptor turns readable, and
 * readClockWatch re-arms the timer and emits systemClockChanged. Sleep and wake reach their
 * signals only through notifySleepChange, and notifyClockChanged lets callers emit the clock
 * signal directly.
 */
#include "platform/SystemEvents.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <sys/timerfd.h>
#include <unistd.h>

SystemEvents &SystemEvents::instance()
{
    // Allocated and never deleted, so this instance's destructor does not run at exit.
    static SystemEvents *events = new SystemEvents;
    return *events;
}

SystemEvents::SystemEvents()
{
    // A timer set for the end of time that the kernel cancels whenever the
    // wall clock is set: its descriptor turns readable with ECANCELED.
    m_clockFd = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_clockFd < 0)
        return;
    if (!armClockWatch()) {
        ::close(m_clockFd);
        m_clockFd = -1;
        return;
    }
    m_clockNotifier = new QSocketNotifier(m_clockFd, QSocketNotifier::Read, this);
    connect(m_clockNotifier, &QSocketNotifier::activated, this, &SystemEvents::readClockWatch);
}

SystemEvents::~SystemEvents()
{
    if (m_clockFd >= 0)
        ::close(m_clockFd);
}

bool SystemEvents::armClockWatch()
{
    itimerspec farFuture {};
    farFuture.it_value.tv_sec = std::numeric_limits<time_t>::max();
    return ::timerfd_settime(m_clockFd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &farFuture, nullptr) == 0;
}

void SystemEvents::readClockWatch()
{
    std::uint64_t expirations = 0;
    const ssize_t result = ::read(m_clockFd, &expirations, sizeof expirations);
    if (result < 0 && errno == ECANCELED) {
        // Re-armed before emitting, so that later clock changes are caught again.
        armClockWatch();
        emit systemClockChanged();
    }
}

void SystemEvents::notifySleepChange(bool goingToSleep)
{
    if (goingToSleep)
        emit willSleep();
    else
        emit didWake();
}

void SystemEvents::notifyClockChanged()
{
    emit systemClockChanged();
}
