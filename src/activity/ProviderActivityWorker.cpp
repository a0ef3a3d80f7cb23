#include "activity/ProviderActivityWorker.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <mutex>

namespace {

double monotonicSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double systemSeconds()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

int milliseconds(double seconds)
{
    return static_cast<int>(std::ceil(std::max(seconds, 0.0) * 1000.0));
}

// Lets the telemetry thread ask for a read for as long as the host exists.
struct ReadRelay final
{
    std::mutex lock;
    QObject *target = nullptr;
    std::function<void()> request;
};

} // namespace

// Lives on the worker's thread and gives the logic its timers and watches.
class ActivityWorkerThreadHost final : public QObject, public ActivityWorkerHost
{
public:
    explicit ActivityWorkerThreadHost(ProviderActivityWorker::Services services)
        : m_services(std::move(services)), m_core(*this, *m_services.probes, m_services.telemetry),
          m_relay(std::make_shared<ReadRelay>())
    {
        m_pending->setSingleShot(true);
        m_pending->setTimerType(Qt::PreciseTimer);
        // The poll timer may fire up to a second late so that wake-ups coalesce.
        m_poll->setTimerType(Qt::VeryCoarseTimer);
        QObject::connect(m_pending, &QTimer::timeout, this, [this] { m_core.pendingReadDue(); });
        QObject::connect(m_poll, &QTimer::timeout, this, [this] { m_core.pollTick(); });
        QObject::connect(m_watcher, &QFileSystemWatcher::fileChanged, this,
                         [this](const QString &path) { onWatchEvent(path); });
        QObject::connect(m_watcher, &QFileSystemWatcher::directoryChanged, this,
                         [this](const QString &path) { onWatchEvent(path); });
        m_relay->target = this;
        m_relay->request = [this] { m_core.requestRead(); };
    }

    ~ActivityWorkerThreadHost() override
    {
        const std::lock_guard guard(m_relay->lock);
        m_relay->target = nullptr;
    }

    ActivityWorkerCore &core() { return m_core; }

    double uptime() override { return m_services.uptime ? m_services.uptime() : monotonicSeconds(); }
    double now() override { return m_services.now ? m_services.now() : systemSeconds(); }
    ActivityCollectionSettings settings() override
    {
        return m_services.settings ? m_services.settings() : ActivityCollectionSettings::read();
    }
    void schedulePendingRead(double delaySeconds) override { m_pending->start(milliseconds(delaySeconds)); }
    void cancelPendingRead() override { m_pending->stop(); }
    void setPollInterval(double seconds) override
    {
        if (seconds <= 0.0)
            m_poll->stop();
        else
            m_poll->start(milliseconds(seconds));
    }
    bool addWatch(const std::string &path) override
    {
        const QString qpath = QString::fromStdString(path);
        // Asking to watch a missing path only earns a warning.
        if (!QFileInfo::exists(qpath))
            return false;
        return m_watcher->addPath(qpath);
    }
    void removeWatch(const std::string &path) override
    {
        const QString qpath = QString::fromStdString(path);
        if (m_watcher->files().contains(qpath) || m_watcher->directories().contains(qpath))
            m_watcher->removePath(qpath);
    }
    std::function<void()> readRequester() override
    {
        std::weak_ptr<ReadRelay> weak = m_relay;
        return [weak] {
            const std::shared_ptr<ReadRelay> relay = weak.lock();
            if (!relay)
                return;
            const std::lock_guard guard(relay->lock);
            if (relay->target)
                QMetaObject::invokeMethod(relay->target, relay->request, Qt::QueuedConnection);
        };
    }

private:
    void onWatchEvent(const QString &path)
    {
        // The watcher drops a path whose file or folder was removed or
        // renamed; so does a path that is gone. The next read watches it
        // afresh when it is back.
        const bool stillWatched = m_watcher->files().contains(path) || m_watcher->directories().contains(path);
        m_core.watchEvent(path.toStdString(), !stillWatched || !QFileInfo::exists(path));
    }

    ProviderActivityWorker::Services m_services;
    ActivityWorkerCore m_core;
    std::shared_ptr<ReadRelay> m_relay;
    // Children, so that they move to the worker's thread with the host.
    QTimer *m_pending = new QTimer(this);
    QTimer *m_poll = new QTimer(this);
    QFileSystemWatcher *m_watcher = new QFileSystemWatcher(this);
};

ProviderActivityWorker::ProviderActivityWorker(Services services)
{
    m_thread.setObjectName(QStringLiteral("local.kavelin.activity"));
    m_probes = services.probes.get();
    m_host = new ActivityWorkerThreadHost(std::move(services));
    m_host->moveToThread(&m_thread);
    // The host and its watcher and timers are destroyed on their own thread as it ends.
    QObject::connect(&m_thread, &QThread::finished, m_host, &QObject::deleteLater);
    m_thread.start(QThread::LowPriority);
}

ProviderActivityWorker::~ProviderActivityWorker()
{
    // Quitting waits for this thread; a read stuck in another program's database must not hold it.
    m_probes->interrupt();
    m_thread.quit();
    m_thread.wait();
}

void ProviderActivityWorker::start(Callback callback)
{
    QMetaObject::invokeMethod(
        m_host, [host = m_host, callback = std::move(callback)]() mutable { host->core().start(std::move(callback)); },
        Qt::QueuedConnection);
}

void ProviderActivityWorker::stop()
{
    m_probes->interrupt();
    QMetaObject::invokeMethod(
        m_host, [host = m_host] { host->core().stop(); }, Qt::QueuedConnection);
}
