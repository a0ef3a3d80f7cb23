#pragma once

#include "platform/Cancellation.h"

#include <array>
#include <csignal>
#include <optional>

// SIGTERM, SIGHUP and SIGINT ask a run to end: the system or another program,
// the terminal going away, Ctrl+C. A hang-up or interrupt that the process was
// started with ignored stays ignored: `nohup` starts a program so that it
// outlives its terminal, and a non-interactive shell starts its background
// jobs so that Ctrl+C meant for the script's foreground command leaves them
// running. SIGTERM is always caught.
namespace TerminationSignals {

inline constexpr std::array<int, 3> numbers = {SIGTERM, SIGHUP, SIGINT};

// What each signal did before `catchWith`, for the ones it caught.
using Previous = std::array<std::optional<struct sigaction>, numbers.size()>;

// Installs `handler`, which must be async-signal-safe, for each signal but the ones left ignored.
Previous catchWith(void (*handler)(int));
// Gives the caught signals back what they did before.
void restore(const Previous &previous);

// For a one-shot mode that runs a tool. While one lives, a termination signal
// cancels `cancellation()`, which ends the tool's read and with it the tool
// (its process group: SIGTERM, then SIGKILL after the grace); `endIfCaught`
// then ends the process by that same signal, as an interrupted program ends,
// so that a shell or a script that ran it stops too. One at a time.
class ToolRunGuard final
{
public:
    ToolRunGuard();
    ~ToolRunGuard();
    ToolRunGuard(const ToolRunGuard &) = delete;
    ToolRunGuard &operator=(const ToolRunGuard &) = delete;

    const Cancellation &cancellation() const { return m_cancellation; }
    // Returns only when no termination signal came.
    void endIfCaught();

private:
    Cancellation m_cancellation;
    Previous m_previous;
};

} // namespace TerminationSignals
