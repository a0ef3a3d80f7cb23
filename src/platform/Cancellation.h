#pragma once

#include <atomic>

// A one-way switch that ends blocking work from another thread: a waiting
// child-process read sees it through `descriptor()` in its poll set and gives
// up at once. Once cancelled it stays cancelled. Thread-safe.
class Cancellation final
{
public:
    Cancellation();
    ~Cancellation();
    Cancellation(const Cancellation &) = delete;
    Cancellation &operator=(const Cancellation &) = delete;

    void cancel();
    bool isCancelled() const;
    // Readable once cancelled; -1 when the system gave no descriptor (then
    // only isCancelled() tells, at the next poll slice).
    int descriptor() const { return m_descriptor; }

private:
    int m_descriptor = -1;
    std::atomic<bool> m_cancelled {false};
};
