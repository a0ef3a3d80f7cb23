// Wall time from spawn to reaped exit of `kavelin --probe` against the fake
// Codex, next to a minimal C++ program and to the pieces the probe is made of.
#include "SpawnedProgram.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A temporary home and an empty PATH directory, made once for the whole run.
struct Scratch
{
    std::string home;
    std::string emptyPath;

    Scratch()
    {
        char homeTemplate[] = "/tmp/kavelin-bench-home-XXXXXX";
        char pathTemplate[] = "/tmp/kavelin-bench-path-XXXXXX";
        home = ::mkdtemp(homeTemplate) ? homeTemplate : "/tmp";
        emptyPath = ::mkdtemp(pathTemplate) ? pathTemplate : "/nonexistent";
    }
    ~Scratch()
    {
        ::rmdir(emptyPath.c_str());
        ::rmdir(home.c_str());
    }
};

const Scratch &scratch()
{
    static const Scratch instance;
    return instance;
}

void runProgram(benchmark::State &state, const std::vector<std::string> &argv,
                const std::vector<std::string> &overrides)
{
    const std::vector<std::string> env = SpawnedProgram::environmentWith(overrides);
    for (auto _ : state) {
        if (!SpawnedProgram::runOnce(argv, env)) {
            state.SkipWithError("could not start the program");
            break;
        }
    }
}

const std::string fakeCodex = std::string(KAVELIN_TEST_FAKES_DIR) + "/fake_codex.py";

void minimalReader(benchmark::State &state)
{
    runProgram(state, {KAVELIN_BENCH_MINIMAL_READER}, {});
}

void probeAgainstFakeCodex(benchmark::State &state)
{
    runProgram(state, {KAVELIN_BENCH_BINARY, "--probe"},
               {"KAVELIN_CODEX=" + fakeCodex, "PATH=" + scratch().emptyPath, "HOME=" + scratch().home,
                "XDG_CONFIG_HOME=" + scratch().home + "/.config"});
}

// The probe without any Codex: the executable's own start-up and lookup only.
void probeWithoutCodex(benchmark::State &state)
{
    runProgram(state, {KAVELIN_BENCH_BINARY, "--probe"},
               {"KAVELIN_CODEX=", "PATH=" + scratch().emptyPath, "HOME=" + scratch().home,
                "XDG_CONFIG_HOME=" + scratch().home + "/.config"});
}

// The fake's own start-up (Python), which the probe against the fake includes.
void fakeCodexAlone(benchmark::State &state)
{
    runProgram(state, {fakeCodex}, {"FAKE_CODEX_MODE=exit", "HOME=" + scratch().home});
}

} // namespace

BENCHMARK(minimalReader)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(probeWithoutCodex)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(fakeCodexAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(probeAgainstFakeCodex)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
