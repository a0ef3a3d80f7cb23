// Wall time of one Claude Code hook event as Claude Code pays it: `sh -c
// 'kavelin --claude-activity-hook < event.json'`, beside `sh -c 'base <
// event.json'` where base reads its standard input into a std::string. The
// commands run in turn, round after round, so that a drifting machine weighs
// on all of them alike; each round appends one assistant reply to the
// transcript first, so every hook event has usage to account.
//
// The hook only acts below a Claude Code process, so this program first
// copies itself to a file named "claude" and runs on from there.
//
//   HookBench [rounds]      (default 100)
#include "activity/hook/ClaudeActivityFiles.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The parent's environment, copied into each spawned shell with HOME replaced.
extern char **environ;

namespace {

namespace fs = std::filesystem;

const char *const sessionId = "3f6c2a4e-8b1d-4c7e-9f20-5a1b3c4d5e6f";

// One command under test: label names its row in the table, script is the sh -c text, appendsUsage
// says whether an assistant reply is appended to the transcript before each of its runs, and wall
// and cpu hold seconds from the recorded rounds only.
struct Command
{
    const char *label;
    std::string script;
    bool appendsUsage;
    std::vector<double> wall;
    std::vector<double> cpu;
};

// Wraps text in single quotes for sh, turning each quote inside into '\'' so the shell rejoins the
// pieces: it's becomes 'it'\''s'.
std::string quoted(const std::string &text)
{
    std::string result = "'";
    for (const char c : text)
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

// Current UTC time as text with the millisecond field always zero; 40 bytes hold the 24 characters
// and the terminator.
std::string isoNow()
{
    const auto now = std::chrono::system_clock::now();
    const time_t seconds = std::chrono::system_clock::to_time_t(now);
    tm parts {};
    ::gmtime_r(&seconds, &parts);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &parts);
    return text;
}

// One assistant reply as Claude Code writes it, with its usage.
std::string assistantLine(int round)
{
    // The round number, left-padded with zeros to twelve digits, ends the parent id and also tags
    // the message, tool use and request ids, so each appended reply differs: round 7 ends in
    // 000000000007. Ids longer than twelve digits get no padding.
    const std::string id = std::to_string(round);
    return "{\"parentUuid\":\"a1b2c3d4-0000-4000-8000-" + std::string(12 - std::min<size_t>(id.size(), 12), '0') + id
        + "\",\"isSidechain\":false,\"userType\":\"external\",\"cwd\":\"/home/user/work/project\",\"sessionId\":\""
        + sessionId + "\",\"version\":\"2.0.14\",\"gitBranch\":\"main\",\"message\":{\"id\":\"msg_01Bench" + id
        + "\",\"type\":\"message\",\"role\":\"assistant\",\"model\":\"claude-sonnet-4-5\",\"content\":[{\"type\":"
          "\"tool_use\",\"id\":\"toolu_01Bench"
        + id
        + "\",\"name\":\"Bash\",\"input\":{\"command\":\"ls -la src\",\"description\":\"List the sources\"}}],"
          "\"stop_reason\":null,\"stop_sequence\":null,\"usage\":{\"input_tokens\":4,\"cache_creation_input_tokens\":"
          "1834,\"cache_read_input_tokens\":41210,\"cache_creation\":{\"ephemeral_5m_input_tokens\":1834,"
          "\"ephemeral_1h_input_tokens\":0},\"output_tokens\":118,\"service_tier\":\"standard\"}},\"requestId\":"
          "\"req_011Bench"
        + id + "\",\"type\":\"assistant\",\"uuid\":\"b2c3d4e5-0000-4000-8000-000000000000\",\"timestamp\":\"" + isoNow()
        + "\"}\n";
}

// A user turn with a tool result, the bulk of a real transcript.
std::string toolResultLine(int index)
{
    // Each line carries a 2000-character payload, so the hundred seeded lines make a transcript of
    // over 200 kilobytes.
    return "{\"type\":\"user\",\"sessionId\":\"" + std::string(sessionId)
        + "\",\"message\":{\"role\":\"user\",\"content\":[{\"tool_use_id\":\"toolu_" + std::to_string(index)
        + "\",\"type\":\"tool_result\",\"content\":\"" + std::string(2000, 'x') + "\"}]},\"timestamp\":\"" + isoNow()
        + "\"}\n";
}

void append(const std::string &path, const std::string &text)
{
    // Opens, appends and closes on each call, so every line is written out before the next command
    // runs.
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// Runs `sh -c script` with every standard stream on /dev/null; wall and CPU seconds.
bool runOnce(const std::string &script, const std::vector<char *> &environment, double &wall, double &cpu)
{
    // posix_spawn takes mutable argument strings, hence the writable arrays and the copy of
    // script.
    char shell[] = "/bin/sh";
    char dashC[] = "-c";
    std::string text = script;
    char *argv[] = {shell, dashC, text.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input, output and error all go to /dev/null; the script's own < redirect supplies
    // the event.
    for (int stream : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0);
    // The clock starts before the spawn, so wall time includes process creation and the shell's
    // start-up.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, shell, &actions, nullptr, argv, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    rusage usage {};
    // wait4 blocks until the shell exits and fills its resource usage; user and system CPU are
    // summed into seconds below.
    while (::wait4(pid, &status, 0, &usage) < 0) { }
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // Any normal exit counts as a run, whatever its exit code; death by a signal, like a failed
    // spawn, gives false.
    return WIFEXITED(status);
}

// Takes a copy, since sorting would reorder the caller's samples; with four values it averages the
// second and third.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Builds the transcript and event files under scratch, runs every command once per round and
// prints one row each; returns 1 when a command can't be run or the hook accounted no tokens.
int measure(const fs::path &scratch, int rounds)
{
    const fs::path home = scratch / "home";
    const fs::path projects = home / ".claude/projects/-home-user-work-project";
    fs::create_directories(projects);
    const std::string transcript = (projects / (std::string(sessionId) + ".jsonl")).string();
    // A hundred tool-result lines seed the transcript before any command runs.
    for (int i = 0; i < 100; ++i)
        append(transcript, toolResultLine(i));

    const std::string event = (scratch / "event.json").string();
    std::ofstream(event) << "{\"session_id\":\"" << sessionId << "\",\"transcript_path\":\"" << transcript
                         << "\",\"cwd\":\"/home/user/work/project\",\"permission_mode\":\"default\","
                            "\"hook_event_name\":\"PreToolUse\",\"tool_name\":\"Bash\",\"tool_input\":{\"command\":"
                            "\"ls -la src\",\"description\":\"List the sources\"},\"tool_use_id\":"
                            "\"toolu_01ABCDEFGHIJKLMNOPQRSTUV\"}\n";
    const std::string stop = (scratch / "stop.json").string();
    // The stop event names a session other than the transcript's; its command's label calls it the
    // event that writes nothing.
    std::ofstream(stop) << "{\"session_id\":\"no-such-session\",\"transcript_path\":\"" << transcript
                        << "\",\"cwd\":\"/home/user/work/project\",\"hook_event_name\":\"Stop\","
                           "\"stop_hook_active\":false}\n";

    std::vector<std::string> entries;
    for (char **entry = environ; *entry; ++entry) {
        if (std::string(*entry).rfind("HOME=", 0) != 0)
            entries.emplace_back(*entry);
    }
    // HOME points into scratch, and the snapshot read after the loop is looked up from that same
    // home.
    entries.push_back("HOME=" + home.string());
    std::vector<char *> environment;
    // Pointers into entries are taken only after it stops growing, so no reallocation moves the
    // strings under them.
    for (std::string &entry : entries)
        environment.push_back(entry.data());
    environment.push_back(nullptr);

    const std::string hook = quoted(KAVELIN_BENCH_BINARY) + " --claude-activity-hook < ";
    // commands[1] is the base every ratio divides by; this order is also the run order within each
    // round.
    std::vector<Command> commands = {
        {"kavelin --claude-activity-hook", hook + quoted(event), true, {}, {}},
        {"base", quoted(KAVELIN_BENCH_STDIN_STRING) + " < " + quoted(event), false, {}, {}},
        {"the same, snapshot flush skipped",
         "LD_PRELOAD=" + quoted(KAVELIN_BENCH_NO_FLUSH) + " " + hook + quoted(event),
         true,
         {},
         {}},
        {"the same, event that writes nothing", hook + quoted(stop), false, {}, {}},
    };
    int appended = 0;
    // Rounds -3 to -1 run every command but record nothing, as warm-up; with the default 100, each
    // command runs 103 times and keeps 100 samples.
    for (int round = -3; round < rounds; ++round) {
        for (Command &command : commands) {
            // The transcript grows before each run of the two appending commands, so appended ends
            // at twice rounds plus six.
            if (command.appendsUsage)
                append(transcript, assistantLine(appended++));
            double wall = 0;
            double cpu = 0;
            if (!runOnce(command.script, environment, wall, cpu)) {
                std::fprintf(stderr, "could not run: %s\n", command.script.c_str());
                return 1;
            }
            if (round >= 0) {
                command.wall.push_back(wall);
                command.cpu.push_back(cpu);
            }
        }
    }

    // The session's snapshot file: the activity directory under the scratch home, named by the
    // hash of the session id.
    const auto snapshot = ClaudeActivityFiles::read(ClaudeActivityFiles::activityDirectory(home.string()) + "/"
                                                    + ClaudeActivityFiles::hash(sessionId) + ".json");
    std::printf("Hook event cost, %d interleaved rounds, each started through sh -c (milliseconds)\n", rounds);
    std::printf("%-40s %9s %9s %9s %12s\n", "command", "median", "min", "cpu", "ratio/base");
    const Command &base = commands[1];
    for (const Command &command : commands) {
        std::vector<double> ratios;
        // wall[i] and base.wall[i] come from the same round, so each ratio compares runs made
        // moments apart; the base row's ratio is 1.00x.
        for (size_t i = 0; i < command.wall.size(); ++i)
            ratios.push_back(command.wall[i] / base.wall[i]);
        std::printf("%-40s %9.3f %9.3f %9.3f %11.2fx\n", command.label, median(command.wall) * 1e3,
                    *std::min_element(command.wall.begin(), command.wall.end()) * 1e3, median(command.cpu) * 1e3,
                    median(ratios));
    }
    // Checked after the table is printed, so the figures still appear before the failure status.
    if (!snapshot || snapshot->totalTokens == 0) {
        std::fprintf(stderr, "the hook accounted nothing: the figures do not show a real event\n");
        return 1;
    }
    std::printf("accounted: %lld tokens over %d replies; ratio = median of the per-round ratios\n",
                static_cast<long long>(snapshot->totalTokens), appended);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Counts below one, or text that atoi reads as 0, become 1.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    // Set only by the first process before it re-executes, so its presence means this is the copy;
    // the scratch directory is removed after measuring, whatever the status.
    if (const char *scratch = std::getenv("KAVELIN_HOOK_BENCH_SCRATCH")) {
        const int status = measure(scratch, rounds);
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
        return status;
    }

    // Become "claude": the hook looks for Claude Code among its ancestors.
    std::string pattern = (fs::temp_directory_path() / "kavelin-hook-bench-XXXXXX").string();
    // mkdtemp fills the XXXXXX in pattern's own buffer, which then names the new directory.
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path scratch = pattern;
    const fs::path claude = scratch / "bin/claude";
    fs::create_directories(claude.parent_path());
    // /proc/self/exe is this running binary, copied under the name the hook looks for among its
    // ancestors.
    fs::copy_file("/proc/self/exe", claude);
    fs::permissions(claude, fs::perms::owner_all);
    ::setenv("KAVELIN_HOOK_BENCH_SCRATCH", scratch.c_str(), 1);
    ::execv(claude.c_str(), argv);
    // Reached only when execv fails; on success the copy inherits the variable set above and the
    // same argv, so it takes the measuring branch with the same round count.
    std::perror("execv");
    return 1;
}
