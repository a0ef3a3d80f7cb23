/*
 * Keeps the published time of one view tree and arms a single-shot precise timer for its next
 * tick. restart() is the one place that reads the clock, publishes the time and schedules. A fired
 * timer queues deliverTick with the ticket current at that moment, and since every restart() bumps
 * the ticket, a tick from an older arming changes nothing. Wake and clock-change events run
 * restart() on a later event-loop turn.
 */
#include "panel/WidgetClock.h"

#include "panel/EdgeCountdownRefresh.h"
#include "platform/SystemEvents.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

ProviderState shownPart(const ProviderState &state)
{
    ProviderState kept;
    kept.name = state.name;
    kept.windows = state.windows;
    return kept;
}

} // namespace

WidgetClock::Input::Input(Mode clockMode, const QList<ProviderState> &states) : mode(clockMode)
{
    providers.reserve(states.size());
    for (const ProviderState &state : states)
        providers.append(shownPart(state));
}

WidgetClock::WidgetClock(QObject *parent) : WidgetClock(Services(), parent)
{
}

WidgetClock::WidgetClock(Services services, QObject *parent) : QObject(parent), m_services(std::move(services))
{
    // Missing services fall back to the system clock and the edge widget's refresh rule.
    if (!m_services.clock)
        m_services.clock = &Date::now;
    if (!m_services.compactNextUpdate)
        m_services.compactNextUpdate = &EdgeCountdownRefresh::nextUpdate;
    // Read once here so now() holds a time before the first restart().
    m_now = m_services.clock();
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // The ticket is taken when the timer fires, so a restart() before the queued call runs
        // makes that call stale.
        const quint64 ticket = m_ticket;
        // Restart after the timer's own callback has returned.
        QMetaObject::invokeMethod(
            this, [this, ticket] { deliverTick(ticket); }, Qt::QueuedConnection);
    });
    SystemEvents &events = SystemEvents::instance();
    connect(&events, &SystemEvents::didWake, this, &WidgetClock::restartLater);
    connect(&events, &SystemEvents::systemClockChanged, this, &WidgetClock::restartLater);
}

WidgetClock::~WidgetClock() = default;

void WidgetClock::restartLater()
{
    // The restart runs on a later turn of the event loop, not inside the system event's emission.
    QMetaObject::invokeMethod(this, &WidgetClock::restart, Qt::QueuedConnection);
}

std::optional<Date> WidgetClock::nextTickAfter(const Input &input, Date now, const NextUpdate &compactNextUpdate)
{
    std::optional<Date> next;
    switch (input.mode) {
    case Mode::stopped:
        return std::nullopt;
    case Mode::regular:
        next = now.addingSeconds(1.0);
        break;
    case Mode::compact:
        if (compactNextUpdate)
            next = compactNextUpdate(input.providers, now);
        break;
    }
    // A next instant that is not finite or not after `now` schedules nothing, so a rule answering
    // `now` cannot loop at zero delay.
    if (next && next->isFinite() && *next > now)
        return next;
    return std::nullopt;
}

void WidgetClock::restart()
{
    // Stopping, clearing and bumping the ticket happen before the stopped check, so a stop also
    // cancels a tick already queued.
    m_timer.stop();
    m_nextTick.reset();
    ++m_ticket;
    if (m_input.mode == Mode::stopped)
        return;

    m_now = m_services.clock();
    emit nowChanged();

    const std::optional<Date> next = nextTickAfter(m_input, m_now, m_services.compactNextUpdate);
    if (!next)
        return;
    m_nextTick = next;
    // A wait longer than a timer holds fires early; that tick just re-arms.
    const double milliseconds = std::ceil(next->timeIntervalSince(m_now) * 1000.0);
    m_timer.start(static_cast<int>(std::clamp(milliseconds, 0.0, double(std::numeric_limits<int>::max()))));
}

std::optional<quint64> WidgetClock::pendingTicket() const
{
    return m_nextTick ? std::optional<quint64>(m_ticket) : std::nullopt;
}

void WidgetClock::deliverTick(quint64 ticket)
{
    // Both a pending tick and a matching ticket are needed; anything else is dropped.
    if (m_nextTick && ticket == m_ticket)
        restart();
}
