#include "platform/BackgroundTask.h"

#include <QThreadPool>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

struct Running
{
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
};

Running &running()
{
    // Never destroyed: a thread may still report its end while the process exits.
    static Running *instance = new Running;
    return *instance;
}

void finished()
{
    Running &state = running();
    std::lock_guard lock(state.mutex);
    --state.count;
    state.ended.notify_all();
}

void started()
{
    std::lock_guard lock(running().mutex);
    ++running().count;
}

// Runs `body`, counted as started already, on the shared pool.
void runOnSharedPool(std::function<void()> body, int priority)
{
    QThreadPool::globalInstance()->start(
        [body = std::move(body)]() mutable {
            {
                // Everything the work holds goes before it counts as ended.
                std::function<void()> local = std::move(body);
                local();
            }
            finished();
        },
        priority);
}

} // namespace

void BackgroundTask::startThread(std::function<void()> body)
{
    started();
    auto shared = std::make_shared<std::function<void()>>(std::move(body));
    try {
        std::thread([shared]() mutable {
            {
                // Everything the work holds goes before the thread counts as ended.
                std::function<void()> local = std::move(*shared);
                shared.reset();
                local();
            }
            finished();
        }).detach();
    } catch (const std::system_error &) {
        // No thread to be had: the shared pool is better than no read at all.
        runOnSharedPool(std::move(*shared), 0);
    }
}

void BackgroundTask::startOnPool(std::function<void()> body, int priority)
{
    started();
    runOnSharedPool(std::move(body), priority);
}

struct BackgroundTask::HandBack::Shared
{
    std::mutex mutex;
    QObject *owner = nullptr;
};

BackgroundTask::HandBack::HandBack(QObject *owner) : m_shared(std::make_shared<Shared>())
{
    m_shared->owner = owner;
}

BackgroundTask::HandBack::~HandBack()
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->owner = nullptr;
}

std::function<void()> BackgroundTask::HandBack::bind(std::function<void()> body) const
{
    return [shared = m_shared, body = std::move(body)] {
        // Queued while the owner lives (its destruction waits for the lock):
        // its queued calls go with it, so `body` never meets a dead owner.
        std::lock_guard lock(shared->mutex);
        if (shared->owner)
            QMetaObject::invokeMethod(shared->owner, body, Qt::QueuedConnection);
    };
}

struct BackgroundTask::Latest::Shared
{
    std::mutex mutex;
    std::function<void()> waiting;
    bool running = false;
};

namespace {

std::atomic<int> latestThreads {0};

} // namespace

BackgroundTask::Latest::Latest() : m_shared(std::make_shared<Shared>())
{
}

BackgroundTask::Latest::~Latest()
{
    std::function<void()> dropped;
    std::lock_guard lock(m_shared->mutex);
    dropped.swap(m_shared->waiting);
}

void BackgroundTask::Latest::request(std::function<void()> body)
{
    std::function<void()> superseded;
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->running) {
            superseded.swap(m_shared->waiting);
            m_shared->waiting = std::move(body);
            return;
        }
        m_shared->running = true;
        ++latestThreads;
    }
    startThread([shared = m_shared, body = std::move(body)]() mutable { drain(shared, std::move(body)); });
}

int BackgroundTask::Latest::threadsAlive()
{
    return latestThreads.load();
}

void BackgroundTask::Latest::drain(const std::shared_ptr<Shared> &shared, std::function<void()> first)
{
    std::function<void()> next = std::move(first);
    while (next) {
        next();
        // What the finished work held goes before the lock is taken.
        next = nullptr;
        std::lock_guard lock(shared->mutex);
        next.swap(shared->waiting);
        if (!next) {
            shared->running = false;
            --latestThreads;
        }
    }
}

bool BackgroundTask::waitForAll(std::chrono::milliseconds timeout)
{
    Running &state = running();
    std::unique_lock lock(state.mutex);
    return state.ended.wait_for(lock, timeout, [&] { return state.count == 0; });
}
