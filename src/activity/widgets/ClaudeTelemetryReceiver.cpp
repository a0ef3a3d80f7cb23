/*
 * Runs the telemetry endpoint's lifecycle and its shared state. start builds a
 * ClaudeTelemetryListener and a ListenerThread that owns it, moves the listener onto that thread
 * and queues openListener; the listener then calls ingest, setListeningPort and setListenError
 * from that thread. Two mutexes split the state: m_lifecycle guards the thread and listener
 * pointer, m_lock guards the callback, session memory, counters, port and error, so snapshot and
 * diagnostics can run on another thread. Each use of the memory ends with giveBackFreedMemory,
 * which trims the C heap when the memory reports shrinkage.
 */
#include "activity/widgets/ClaudeTelemetryReceiver.h"

#include "activity/hook/ClaudeTelemetryParser.h"
#include "activity/widgets/ClaudeTelemetryListener.h"
#include "platform/hook/TcpSocketOwner.h"
#include "platform/widgets/DesktopNotifications.h"

#include <QCoreApplication>
#include <QJsonValue>
#include <QThread>
#include <cstdio>
#include <malloc.h>
#include <unistd.h>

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
        // The listener is deleted only after exec returns, so its sockets and timer are destroyed
        // on the thread they belong to, and stop's wait() returns only once they are gone.
        delete m_listener;
    }

private:
    ClaudeTelemetryListener *m_listener;
};

void toStandardError(const std::string &line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
}

// Seconds since the system clock's epoch with a fractional part, so two posts within the same
// second still get distinct times.
double systemNow()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

// Empty arguments fall back to the defaults here, so m_clock, m_report and m_notify are never
// empty afterwards and are called without checks.
ClaudeTelemetryReceiver::ClaudeTelemetryReceiver(
    uint16_t port, ClaudeTelemetryLimits limits, std::function<double()> clock,
    std::function<void(const std::string &line)> report,
    std::function<void(const QString &summary, const QString &body)> notify)
    : m_port(port), m_limits(limits), m_clock(clock ? std::move(clock) : std::function<double()>(systemNow)),
      m_report(report ? std::move(report) : std::function<void(const std::string &)>(toStandardError)),
      m_notify(notify ? std::move(notify)
                      : std::function<void(const QString &, const QString &)>(DesktopNotifications::show))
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
        // The routine runs when the application object is destroyed; by then the static is
        // initialised, so calling shared() inside it returns the same receiver.
        qAddPostRoutine([] { shared().stop(); });
        return made;
    }();
    return *receiver;
}

void ClaudeTelemetryReceiver::start(std::function<void()> onEvent)
{
    // Only a non-empty callback replaces the stored one, so a later start() with no argument keeps
    // the earlier callback.
    if (onEvent) {
        const std::lock_guard lock(m_lock);
        m_onEvent = std::move(onEvent);
    }
    const std::lock_guard lifecycle(m_lifecycle);
    if (!m_thread) {
        m_listener = new ClaudeTelemetryListener(*this, m_port, m_limits);
        auto thread = std::make_unique<ListenerThread>(m_listener);
        // Moved before the thread starts, so the listener's first queued call already runs on the
        // new thread.
        m_listener->moveToThread(thread.get());
        thread->start();
        m_thread = std::move(thread);
    }
    // Queued on every call, not only the first, so calling start again retries a listen that
    // failed; it may run after start has returned.
    QMetaObject::invokeMethod(m_listener, &ClaudeTelemetryListener::openListener, Qt::QueuedConnection);
}

void ClaudeTelemetryReceiver::stop()
{
    {
        const std::lock_guard lifecycle(m_lifecycle);
        // The thread cannot wait for itself to finish, so from there only closeAll is queued and
        // the thread stays alive.
        if (m_thread && QThread::currentThread() == m_thread.get()) {
            // From the event callback: the connection being served is still on the stack.
            QMetaObject::invokeMethod(m_listener, &ClaudeTelemetryListener::closeAll, Qt::QueuedConnection);
        } else if (m_thread) {
            // quit ends exec; wait blocks until run has deleted the listener, and only then is the
            // thread object destroyed and the pointer cleared.
            m_thread->quit();
            m_thread->wait();
            m_thread.reset();
            m_listener = nullptr;
        }
    }
    {
        const std::lock_guard lock(m_lock);
        m_onEvent = nullptr;
        m_memory.clear();
        m_listeningPort = 0;
        // Clearing the error lets setListenError report the same failure again after a restart.
        m_listenError.reset();
    }
    giveBackFreedMemory();
}

ClaudeTelemetrySnapshot ClaudeTelemetryReceiver::snapshot(double now)
{
    ClaudeTelemetrySnapshot snapshot;
    {
        const std::lock_guard lock(m_lock);
        snapshot = m_memory.snapshot(now);
    }
    giveBackFreedMemory();
    return snapshot;
}

ClaudeTelemetryDiagnostics ClaudeTelemetryReceiver::diagnostics(double now)
{
    ClaudeTelemetryDiagnostics counters;
    {
        const std::lock_guard lock(m_lock);
        // Counted in place: posts wait for this lock, so nothing is copied under it.
        counters = m_memory.sessionCounts(now);
        // Derived from the listening port, which setListeningPort keeps at 0 while not listening.
        counters.listening = m_listeningPort != 0;
        counters.port = m_port;
        counters.receivedBatches = m_receivedBatches;
        counters.listenError = m_listenError;
    }
    giveBackFreedMemory();
    return counters;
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
        {QStringLiteral("listenError"),
         counters.listenError ? QJsonValue(QString::fromStdString(*counters.listenError)) : QJsonValue()},
    };
}

uint16_t ClaudeTelemetryReceiver::listeningPort() const
{
    const std::lock_guard lock(m_lock);
    return m_listeningPort;
}

void ClaudeTelemetryReceiver::ingest(std::string_view body)
{
    // The time is read once per body, so every event parsed from it carries the same time of
    // receipt.
    const double now = m_clock();
    // Parsed outside the lock: snapshots are taken meanwhile from the activity thread.
    const std::vector<ClaudeTelemetryEvent> events = ClaudeTelemetryParser::events(body, now);
    std::function<void()> onEvent;
    {
        const std::lock_guard lock(m_lock);
        // Counted even for a body that yields no events; the callback is copied only when some
        // event arrived.
        ++m_receivedBatches;
        m_memory.add(events, now);
        if (!events.empty())
            onEvent = m_onEvent;
    }
    giveBackFreedMemory();
    // Called outside m_lock, so the callback may itself call snapshot or diagnostics, which take
    // that lock, without deadlocking.
    if (onEvent)
        onEvent();
}

void ClaudeTelemetryReceiver::giveBackFreedMemory()
{
    bool shrunk = false;
    {
        const std::lock_guard lock(m_lock);
        shrunk = m_memory.takeShrinkage();
    }
    // The C library keeps what is freed for later use, so the sessions of a
    // flood of posts would hold their memory after they are gone.
    if (shrunk)
        ::malloc_trim(0);
}

void ClaudeTelemetryReceiver::setListeningPort(uint16_t port)
{
    const std::lock_guard lock(m_lock);
    m_listeningPort = port;
    // A successful listen clears the error, so the next failure is reported again rather than
    // suppressed as a duplicate.
    if (port != 0)
        m_listenError.reset();
}

void ClaudeTelemetryReceiver::setListenError(const std::string &reason)
{
    {
        const std::lock_guard lock(m_lock);
        // The same reason twice returns here, so a listen retried repeatedly against one failure
        // is reported only once.
        if (m_listenError == reason)
            return;
        m_listenError = reason;
    }
    // Claude Code's settings keep sending to this port: whoever started us,
    // and the person at the desktop, should know why nothing arrives.
    QString what = QStringLiteral("无法在端口 %1 上监听").arg(m_port);
    QString outcome = QStringLiteral("收不到 Claude Code 的 token 遥测");
    // For this reason only, the port's current holder is looked up; a different effective uid
    // picks the wording that the telemetry goes to that user, and a failed lookup or the same uid
    // gets the plain wording.
    if (reason == "addressInUse") {
        // Another account's program on the port gets what Claude Code sends us.
        const std::optional<uint32_t> holder = TcpSocketOwner::lookUpListener(m_port);
        if (holder && *holder != ::geteuid()) {
            what = QStringLiteral("端口 %1 已被另一个用户（uid %2）的程序占用").arg(m_port).arg(*holder);
            outcome = QStringLiteral("Claude Code 的 token 遥测会发给对方");
        } else {
            what = QStringLiteral("端口 %1 已被其他程序占用").arg(m_port);
        }
    }
    const QString sentence = what + u'，' + outcome + u'。';
    m_report((QStringLiteral("Kavelin：") + sentence).toStdString());
    m_notify(QStringLiteral("Kavelin 的 token 遥测端口不可用"), sentence);
}
