#include "activity/widgets/ClaudeTelemetryReceiver.h"

#include "activity/hook/ClaudeTelemetryParser.h"
#include "activity/widgets/ClaudeTelemetryListener.h"

#include <QCoreApplication>
#include <QJsonValue>
#include <QThread>

namespace {

// Runs the listener's event loop and destroys the listener on its own thread.
class ListenerThread final : public QThread
{
public:
    explicit ListenerThread(ClaudeTelemetryListener *listener) : m_listener(listener)
    {
        setObjectName(QStringLiteral("local.kavelin.telemetry"));
    }

protected:
    void run() override
    {
        exec();
        delete m_listener;
    }

private:
    ClaudeTelemetryListener *m_listener;
};

double systemNow()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

ClaudeTelemetryReceiver::ClaudeTelemetryReceiver(uint16_t port, ClaudeTelemetryLimits limits,
                                                 std::function<double()> clock)
    : m_port(port), m_limits(limits), m_clock(clock ? std::move(clock) : std::function<double()>(systemNow))
{
}

ClaudeTelemetryReceiver::~ClaudeTelemetryReceiver()
{
    stop();
}

ClaudeTelemetryReceiver &ClaudeTelemetryReceiver::shared()
{
    // Lives as long as the process; its thread is ended while Qt is still
    // whole, when the application object goes.
    static ClaudeTelemetryReceiver *const receiver = [] {
        auto *made = new ClaudeTelemetryReceiver(configuredPort());
        qAddPostRoutine([] { shared().stop(); });
        return made;
    }();
    return *receiver;
}

void ClaudeTelemetryReceiver::start(std::function<void()> onEvent)
{
    if (onEvent) {
        const std::lock_guard lock(m_lock);
        m_onEvent = std::move(onEvent);
    }
    const std::lock_guard lifecycle(m_lifecycle);
    if (!m_thread) {
        m_listener = new ClaudeTelemetryListener(*this, m_port, m_limits);
        auto thread = std::make_unique<ListenerThread>(m_listener);
        m_listener->moveToThread(thread.get());
        thread->start();
        m_thread = std::move(thread);
    }
    QMetaObject::invokeMethod(m_listener, &ClaudeTelemetryListener::openListener, Qt::QueuedConnection);
}

void ClaudeTelemetryReceiver::stop()
{
    {
        const std::lock_guard lifecycle(m_lifecycle);
        if (m_thread && QThread::currentThread() == m_thread.get()) {
            // From the event callback: the connection being served is still on the stack.
            QMetaObject::invokeMethod(m_listener, &ClaudeTelemetryListener::closeAll, Qt::QueuedConnection);
        } else if (m_thread) {
            m_thread->quit();
            m_thread->wait();
            m_thread.reset();
            m_listener = nullptr;
        }
    }
    const std::lock_guard lock(m_lock);
    m_onEvent = nullptr;
    m_memory.clear();
    m_listeningPort = 0;
}

ClaudeTelemetrySnapshot ClaudeTelemetryReceiver::snapshot(double now)
{
    const std::lock_guard lock(m_lock);
    return m_memory.snapshot(now);
}

ClaudeTelemetryDiagnostics ClaudeTelemetryReceiver::diagnostics(double now)
{
    const ClaudeTelemetrySnapshot recent = snapshot(now);
    const std::lock_guard lock(m_lock);
    return ClaudeTelemetryDiagnostics {
        m_listeningPort != 0, m_port, m_receivedBatches, recent.knownSessionIDs.size(), recent.recentSessionIDs.size(),
        recent.lastEventAt};
}

QJsonObject ClaudeTelemetryReceiver::diagnosticSnapshot(double now)
{
    const ClaudeTelemetryDiagnostics counters = diagnostics(now);
    return QJsonObject {
        {QStringLiteral("listening"), counters.listening},
        {QStringLiteral("port"), counters.port},
        {QStringLiteral("receivedBatches"), static_cast<qint64>(counters.receivedBatches)},
        {QStringLiteral("knownSessions"), static_cast<qint64>(counters.knownSessions)},
        {QStringLiteral("recentSessions"), static_cast<qint64>(counters.recentSessions)},
        {QStringLiteral("lastEventAt"), counters.lastEventAt ? QJsonValue(*counters.lastEventAt) : QJsonValue()},
    };
}

uint16_t ClaudeTelemetryReceiver::listeningPort() const
{
    const std::lock_guard lock(m_lock);
    return m_listeningPort;
}

void ClaudeTelemetryReceiver::ingest(std::string_view body)
{
    const double now = m_clock();
    // Parsed outside the lock: snapshots are taken meanwhile from the activity thread.
    const std::vector<ClaudeTelemetryEvent> events = ClaudeTelemetryParser::events(body, now);
    std::function<void()> onEvent;
    {
        const std::lock_guard lock(m_lock);
        ++m_receivedBatches;
        m_memory.add(events, now);
        if (events.empty())
            return;
        onEvent = m_onEvent;
    }
    if (onEvent)
        onEvent();
}

void ClaudeTelemetryReceiver::setListeningPort(uint16_t port)
{
    const std::lock_guard lock(m_lock);
    m_listeningPort = port;
}
