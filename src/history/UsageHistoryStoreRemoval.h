#pragma once

// Private to UsageHistoryStore: the handle of a deletion's background work.

#include "history/UsageHistoryStore.h"

#include <condition_variable>
#include <mutex>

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
