// The activity worker's read over a busy home: 20 running Codex threads (held
// writer locks, a state database, 2 MiB rollout files) and 20 running Claude
// Code sessions.
//
// workerFirstRead: a start, that is fresh probes and a first read, which
// takes up each rollout's recent tail and the sessions' baselines.
// workerRead: a later read with nothing new, as a poll tick or a watch event
// brings it: the cost of one wake-up while tasks run.
#include "ActivityBusyHome.h"
#include "activity/ActivityWorkerCore.h"
#include "activity/LocalActivityProbes.h"

#include <benchmark/benchmark.h>

namespace {

using namespace ActivityBench;

// No timers and no watches: the benchmark calls the reads itself.
struct BenchHost final : ActivityWorkerHost
{
    double uptime() override { return 0.0; }
    double now() override { return wallClock(); }
    ActivityCollectionSettings settings() override { return {false, true, false}; }
    void schedulePendingRead(double) override { }
    void cancelPendingRead() override { }
    void setPollInterval(double) override { }
    bool addWatch(const std::string &) override { return true; }
    void removeWatch(const std::string &) override { }
    std::function<void()> readRequester() override
    {
        return [] {};
    }
};

const BusyHome &home()
{
    static const BusyHome instance;
    return instance;
}

void check(benchmark::State &state, const ProviderActivityPair &pair)
{
    if (pair.codex.runningTaskCount != 20 || pair.claude.runningTaskCount != 20)
        state.SkipWithError("the busy home did not read as 20 and 20 running tasks");
}

void workerFirstRead(benchmark::State &state)
{
    BenchHost host;
    LocalActivityProbes probes(home().home);
    ActivityWorkerCore core(host, probes, nullptr);
    ProviderActivityPair last;
    for (auto _ : state)
        core.start([&](const ProviderActivityPair &pair) { last = pair; });
    check(state, last);
}
BENCHMARK(workerFirstRead)->Unit(benchmark::kMillisecond);

void workerRead(benchmark::State &state)
{
    BenchHost host;
    LocalActivityProbes probes(home().home);
    ActivityWorkerCore core(host, probes, nullptr);
    ProviderActivityPair last;
    core.start([&](const ProviderActivityPair &pair) { last = pair; });
    for (auto _ : state) {
        core.requestRead();
        core.pendingReadDue();
    }
    check(state, last);
}
BENCHMARK(workerRead)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
