#include "app/hook/ProcessSafety.h"

#include <csignal>
#include <sys/resource.h>

namespace {

// A catching handler rather than SIG_IGN: children started later begin with the
// default disposition again, since exec resets caught signals.
void ignorePipeSignal(int)
{
}

} // namespace

unsigned long long ProcessSafety::softLimitTarget(unsigned long long soft, unsigned long long hard)
{
    const unsigned long long target = hard < 4096 ? hard : 4096;
    return soft < target ? target : soft;
}

void ProcessSafety::configure()
{
    struct sigaction action = {};
    action.sa_handler = ignorePipeSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);

    struct rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    const auto target = softLimitTarget(limit.rlim_cur, limit.rlim_max);
    if (target != limit.rlim_cur) {
        limit.rlim_cur = target;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}
