#pragma once

#include "platform/Date.h"
#include "quota/QuotaTypes.h"
#include "store/QuotaClockSink.h"

#include <QList>
#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>

// The current time of one view tree. Views draw every countdown, pace mark
// and age against `now` instead of reading the system time, and repaint when
// it is published. The owner assigns an input and calls restart() at once;
// the clock then ticks every second (regular), only when a visible
// countdown or pace mark of the edge widget changes (compact), or not at all
// (stopped). Waking from sleep and setting the system clock restart it.
// Main thread only.
class WidgetClock final : public QObject, public QuotaClockSink
{
    Q_OBJECT

public:
    enum class Mode {
        stopped,
        regular,
        compact,
    };

    // What the clock follows. Only each provider's name and windows are kept,
    // so that a refresh that changes nothing shown leaves the input equal.
    struct Input
    {
        Mode mode = Mode::stopped;
        QList<ProviderState> providers;

        Input() = default;
        Input(Mode clockMode, const QList<ProviderState> &states);
        bool operator==(const Input &) const = default;
    };

    // The next instant after `after` at which anything the edge widget shows
    // for these providers changes; nothing when nothing will.
    using NextUpdate = std::function<std::optional<Date>(const QList<ProviderState> &providers, Date after)>;

    struct Services
    {
        Clock clock = &Date::now;
        NextUpdate compactNextUpdate;
    };

    explicit WidgetClock(QObject *parent = nullptr);
    explicit WidgetClock(Services services, QObject *parent = nullptr);
    ~WidgetClock() override;

    Date now() const { return m_now; }
    const Input &input() const { return m_input; }
    // Schedules nothing: call restart() next.
    void setInput(Input input) { m_input = std::move(input); }

    // Drops a pending tick; unless stopped, publishes the current time and
    // arms one tick for the next instant the input asks for.
    void restart() override;
    void setStoppedInput() override { setInput(Input()); }

    // When the pending tick is due; nothing while no tick is armed.
    std::optional<Date> nextTick() const { return m_nextTick; }

    // The instant a clock with `input` that published `now` ticks next:
    // 1 s on in regular mode, the next visible change in compact mode, and
    // only when it lies after `now`.
    static std::optional<Date> nextTickAfter(const Input &input, Date now, const NextUpdate &compactNextUpdate);

    // The timer hands its ticket back when it fires; only the ticket of the
    // tick still pending restarts the clock, so a tick that was replaced in
    // the meantime changes nothing.
    std::optional<quint64> pendingTicket() const;
    void deliverTick(quint64 ticket);

signals:
    void nowChanged();

private:
    void restartLater();

    Services m_services;
    Date m_now;
    Input m_input;
    QTimer m_timer;
    quint64 m_ticket = 0;
    std::optional<Date> m_nextTick;
};
