#pragma once

// Private to UsageHistoryStore: the handles of its background work.

#include "history/UsageHistoryStore.h"

#include <QPointer>
#include <QTimer>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

// Runs `operation`; the text shown after an operation's prefix for what it
// threw (HistoryStorage::failureText), or nothing when it succeeded.
std::optional<QString> failureDescription(const QString &directory, const std::function<void()> &operation);
// Asks `cancellation` for a read running off the main thread, keeping it alive while the read runs.
std::function<bool()> askingFor(std::shared_ptr<Cancellation> cancellation);

// One chart or reset-list request. Only the main thread touches it.
struct UsageHistoryStore::Job
{
    qint64 generation = 0;
    bool cancelled = false;
    QPointer<QTimer> delay;
    // What a chart request asked for, so that it can be asked again.
    Date start;
    Date end;
    std::optional<double> aggregation;

    void cancel()
    {
        cancelled = true;
        if (delay) {
            delay->stop();
            delay->deleteLater();
        }
    }
};

// A deletion whose file work runs on a worker thread. While it runs, the
// worker owns the recorder; the main thread leaves it alone.
struct UsageHistoryStore::Removal
{
    Date before;
    QList<UsageHistoryRecord> pendingSnapshot;
    qint64 resetRevisionSnapshot = 0;
    bool finished = false;
    std::optional<QString> error;
    bool applied = false;

    void complete(std::optional<QString> failure)
    {
        std::lock_guard lock(m_mutex);
        error = std::move(failure);
        finished = true;
        m_done.notify_all();
    }

    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [this] { return finished; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
};
