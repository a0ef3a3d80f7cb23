// The local activity probes.
//
// tailAppend/N: one appended 1 KiB token-count line read from a rollout file
// of N MiB (1 and 1024, the big one sparse), after a first read of the file:
// the cost follows the bytes appended, not the file, so the two stay close.
//
// activityProbeMode beside exitLogMode: wall time from spawn to reaped exit of
// `kavelin --activity-probe` over 20 running Codex threads (held writer locks,
// a state database, 2 MiB rollout files) and 20 running Claude Code sessions,
// next to `kavelin --exit-log`.
#include "ActivityBusyHome.h"
#include "activity/hook/CodexRolloutTail.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>

namespace {

using namespace ActivityBench;

constexpr int appendedLines = 20'000;

void tailAppend(benchmark::State &state)
{
    const double now = wallClock();
    const std::string folder = scratchFolder("kavelin-bench-tail");
    const std::string path = folder + "/rollout.jsonl";
    const uint64_t size = static_cast<uint64_t>(state.range(0)) * 1024 * 1024;
    // The line feed ends the hole's bytes as a line of their own.
    std::string recent = "\n" + started(now - 60, "turn");
    while (recent.size() < 256 * 1024)
        recent += kibibyteLine(now - 30, 0);
    {
        // A hole, then the newest lines, then what the iterations read.
        std::ofstream out(path, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(size - recent.size()));
        out << recent;
        for (int64_t i = 1; i <= appendedLines; ++i)
            out << kibibyteLine(now - 1, i);
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    CodexRolloutTail::Tail tail = CodexRolloutTail::bootstrap(fd, size, {1, 1}, path, now);
    std::vector<ActivityTokenDelta> deltas;
    uint64_t readTo = size;
    for (auto _ : state) {
        readTo += lineBytes;
        deltas.clear();
        CodexRolloutTail::readAppend(fd, readTo, tail, "thread", now, deltas);
        benchmark::DoNotOptimize(deltas.data());
    }
    if (deltas.size() != 1 || !tail.running)
        state.SkipWithError("the appended line was not read as one delta");
    ::close(fd);
    fs::remove_all(folder);
}

const BusyHome &busyHome()
{
    static const BusyHome instance;
    return instance;
}

void runMode(benchmark::State &state, const char *option)
{
    const auto env = busyHome().environment();
    const std::vector<std::string> argv {KAVELIN_BENCH_BINARY, option};
    for (auto _ : state) {
        if (!SpawnedProgram::runOnce(argv, env)) {
            state.SkipWithError("could not start kavelin");
            return;
        }
    }
}

void activityProbeMode(benchmark::State &state)
{
    // Once, untimed: the probe must see what the home holds.
    const std::string output = busyHome().home + "/probe-output";
    SpawnedProgram::runOnce({KAVELIN_BENCH_BINARY, "--activity-probe"}, busyHome().environment(), output);
    std::ifstream in(output);
    std::string line;
    std::getline(in, line);
    if (line != R"({"claudeRunningTasks":20,"codexRunningTasks":20,"source":"local-task-events"})") {
        state.SkipWithError(("unexpected output: " + line).c_str());
        return;
    }
    runMode(state, "--activity-probe");
}

void exitLogMode(benchmark::State &state)
{
    runMode(state, "--exit-log");
}

} // namespace

BENCHMARK(tailAppend)->Arg(1)->Arg(1024)->Iterations(appendedLines)->Unit(benchmark::kMicrosecond);
BENCHMARK(exitLogMode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(activityProbeMode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(exitLogMode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
