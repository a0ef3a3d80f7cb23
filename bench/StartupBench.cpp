// Wall time from spawn to reaped exit of `kavelin --probe` against the fake
// Codex, next to a minimal C++ program and to the pieces the probe is made of.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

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

// The current environment with the given "NAME=value" entries replacing their names.
std::vector<std::string> environmentWith(const std::vector<std::string> &overrides)
{
    std::vector<std::string> entries;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        bool replaced = false;
        for (const std::string &override : overrides)
            replaced = replaced || text.compare(0, override.find('=') + 1, override, 0, override.find('=') + 1) == 0;
        if (!replaced)
            entries.push_back(text);
    }
    entries.insert(entries.end(), overrides.begin(), overrides.end());
    return entries;
}

// Spawns the program with every standard stream on /dev/null and waits for it.
bool runOnce(const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char *> envp;
    for (const std::string &entry : env)
        envp.push_back(const_cast<char *>(entry.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int stream : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) { }
    return true;
}

void runProgram(benchmark::State &state, const std::vector<std::string> &argv,
                const std::vector<std::string> &overrides)
{
    const std::vector<std::string> env = environmentWith(overrides);
    for (auto _ : state) {
        if (!runOnce(argv, env)) {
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
