#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace BackgroundTask {

// Starts `body` on a thread of its own. Blocking work (a child process under
// a deadline) must never queue behind other work: on a shared pool of one
// thread a silent tool would hold up every read after it.
void startThread(std::function<void()> body);

// Waits until all the work that startThread() and startOnPool() started has
// ended; false when `timeout` passed first.
bool waitForAll(std::chrono::milliseconds timeout);

// Starts `body` on the shared thread pool at `priority`: for short work that
// may wait its turn. waitForAll() covers it like a thread of its own.
void startOnPool(std::function<void()> body, int priority = 0);

namespace Detail {
// `work`, then `apply` with its result on the main thread, but only while
// `owner` still exists. The owner is tracked with a guarded pointer that is
// read on the main thread alone, so a result that arrives after the owner
// died is dropped without touching it.
template<typename Work, typename Apply> std::function<void()> handingBack(QObject *owner, Work work, Apply apply)
{
    QPointer<QObject> guard(owner);
    auto task = std::make_shared<std::pair<Work, Apply>>(std::move(work), std::move(apply));
    return [guard, task]() mutable {
        auto result = task->first();
        QCoreApplication *application = QCoreApplication::instance();
        if (!application)
            return;
        QMetaObject::invokeMethod(
            application,
            [guard, task, result = std::move(result)]() mutable {
                if (guard)
                    task->second(std::move(result));
            },
            Qt::QueuedConnection);
    };
}
} // namespace Detail

// Runs `work` on a thread of its own and hands its result to `apply` on the
// main thread while `owner` still exists.
template<typename Work, typename Apply> void run(QObject *owner, Work work, Apply apply)
{
    startThread(Detail::handingBack(owner, std::move(work), std::move(apply)));
}

// Runs `work` on the shared pool at `priority` and hands its result to
// `apply` on the main thread while `owner` still exists.
template<typename Work, typename Apply> void runOnPool(QObject *owner, Work work, Apply apply, int priority = 0)
{
    startOnPool(Detail::handingBack(owner, std::move(work), std::move(apply)), priority);
}

// A way back to the owner's thread for a thread that nobody waits for and
// that may outlive the owner, and the application too (the reaper of a
// terminal that stays open, say). Make it a member of the owner: what the
// thread hands back runs on the owner's thread while the owner lives, and is
// dropped from the moment this object goes.
class HandBack final
{
public:
    explicit HandBack(QObject *owner);
    ~HandBack();
    HandBack(const HandBack &) = delete;
    HandBack &operator=(const HandBack &) = delete;

    // A function that any thread may call, any number of times, also after
    // this object has gone; each call queues `body` for the owner's thread.
    std::function<void()> bind(std::function<void()> body) const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

// Work of which only the newest request matters, one piece at a time on a
// thread of its own: a request made while one runs waits for it, and a newer
// request replaces the waiting one, which then never starts. The thread ends
// when nothing waits. Requests come from the main thread; the object may go
// before its work ends, which drops what waits and lets the running piece
// finish without its result reaching a dead owner.
class Latest final
{
public:
    Latest();
    ~Latest();
    Latest(const Latest &) = delete;
    Latest &operator=(const Latest &) = delete;

    // Runs `work` once its turn comes and hands its result to `apply` on the
    // main thread while `owner` still exists; nothing at all when superseded.
    template<typename Work, typename Apply> void run(QObject *owner, Work work, Apply apply)
    {
        request(Detail::handingBack(owner, std::move(work), std::move(apply)));
    }
    void request(std::function<void()> body);

    // Threads that all Latest objects keep running at this moment.
    static int threadsAlive();

private:
    struct Shared;
    // Runs `first`, then whatever waits when it ends, until nothing does.
    static void drain(const std::shared_ptr<Shared> &shared, std::function<void()> first);

    std::shared_ptr<Shared> m_shared;
};

} // namespace BackgroundTask
