/*
 * Backs the cancellation switch with an atomic flag and a non-blocking eventfd: cancel() sets the
 * flag, then adds one to the counter so the descriptor polls readable from then on.
 */
#include "platform/Cancellation.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

Cancellation::Cancellation() : m_descriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

Cancellation::~Cancellation()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

void Cancellation::cancel()
{
    m_cancelled.store(true);
    if (m_descriptor >= 0) {
        // The counter stays non-zero: every later poll sees it too.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_descriptor, &one, sizeof one);
    }
}

bool Cancellation::isCancelled() const
{
    return m_cancelled.load();
}
