/*
 * Builds the fixtures for the activity benchmarks: a helper that makes a temporary folder, a
 * token-count line padded to a fixed size, and BusyHome. BusyHome's constructor lays out a Codex
 * tree and a Claude activity folder under one scratch home. The Codex tree holds rollout files, a
 * threads table in an SQLite database and writer lock files held under exclusive flock. The Claude
 * folder holds twenty session snapshots owned by this process. The destructor releases the locks
 * and deletes the home, and environment() points a spawned program's home, config and data folders
 * at it.
 */
#pragma once

// Fixtures of the activity benchmarks: a scratch folder, a 1 KiB token-count
// line, and a home with 20 running Codex threads and 20 running Claude Code
// sessions.
#include "SpawnedProgram.h"
#include "activity/CodexRolloutLines.h"
#include "activity/hook/ClaudeActivityFiles.h"
#include "platform/hook/BootTime.h"
#include "platform/hook/ProcessInfo.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

namespace ActivityBench {

namespace fs = std::filesystem;
using namespace CodexRolloutLines;

constexpr size_t lineBytes = 1024;

inline std::string scratchFolder(const char *name)
{
    std::string pattern = (fs::temp_directory_path() / name).string() + "-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so on success pattern already holds the created path;
    // on failure the result is an empty string.
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

// A token-count line of exactly 1 KiB with its line feed.
inline std::string kibibyteLine(double at, int64_t step)
{
    // The step shifts the three counts so that lines differ; step 1 gives 100010, 50005 and 2001.
    std::string line = tokenCount(at, 100'000 + 10 * step, 50'000 + 5 * step, 2'000 + step);
    line.pop_back();
    // The spaces go before the last remaining character, so the padding sits inside the line and
    // the result is lineBytes - 1 bytes long, making 1024 with the appended feed.
    line.insert(line.size() - 1, std::string(lineBytes - 1 - line.size(), ' '));
    return line + "\n";
}

// A home with 20 running Codex threads and 20 running Claude Code sessions,
// made once; the Codex writer locks are held by this process.
struct BusyHome
{
    std::string home;
    // Descriptors of the flocked writer lock files; each lock lasts until the destructor closes
    // it.
    std::vector<int> locks;

    BusyHome() : home(scratchFolder("kavelin-bench-home"))
    {
        const double now = wallClock();
        const std::string codex = home + "/.codex";
        const std::string day = codex + "/sessions/2020/01/01";
        fs::create_directories(day);
        fs::create_directories(codex + "/thread-writer-locks");
        std::string history;
        // About 2 MiB of identical older lines (2048 lines of 1 KiB) precede each rollout's recent
        // tail.
        while (history.size() < 2 * 1024 * 1024)
            history += kibibyteLine(now - 30, 0);
        // All statements are collected into one script and run by a single sqlite3_exec after the
        // loop.
        std::string sql = "CREATE TABLE threads(id TEXT PRIMARY KEY, rollout_path TEXT, archived INTEGER);";
        for (int i = 0; i < 20; ++i) {
            char id[40];
            // The ids differ only in their last two digits, giving twenty distinct ids.
            std::snprintf(id, sizeof id, "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a%02d", i);
            const std::string rollout = day + "/rollout-2020-01-01T00-00-00-" + id + ".jsonl";
            // After the history, each rollout ends with a turn start five seconds ago and one
            // newer token count.
            std::ofstream(rollout, std::ios::binary) << history << started(now - 5, "turn") << kibibyteLine(now - 4, 1);
            sql += std::string("INSERT INTO threads VALUES('") + id + "','" + rollout + "',0);";
            const std::string lock = codex + "/thread-writer-locks/" + id + ".lock";
            // O_CLOEXEC keeps spawned programs from inheriting the descriptor, so only this
            // process holds the exclusive flock taken next.
            const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            ::flock(fd, LOCK_EX);
            locks.push_back(fd);
        }
        sqlite3 *database = nullptr;
        sqlite3_open((codex + "/state_5.sqlite").c_str(), &database);
        sqlite3_exec(database, sql.c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(database);

        // The sessions belong to this process, with the start time the hook would record.
        const std::string activity = ClaudeActivityFiles::activityDirectory(home);
        ClaudeActivityFiles::ensureDirectory(activity);
        const double bootTime = BootTime::stable(ClaudeActivityFiles::bootTimeRecord(activity), true);
        // The start time is measured against the recorded boot time and falls back to 0 when it
        // cannot be read.
        const ClaudeActivityOwner owner {::getpid(), ProcessInfo::startTime(::getpid(), bootTime).value_or(0)};
        for (int i = 0; i < 20; ++i) {
            ClaudeActivitySnapshot snapshot;
            snapshot.sessionHash = ClaudeActivityFiles::hash("session-" + std::to_string(i));
            snapshot.owner = owner;
            snapshot.createdAt = now - 600;
            snapshot.capturedAt = snapshot.heartbeatAt = now;
            snapshot.phase = ClaudeActivityPhase::active;
            snapshot.totalTokens = 120'000;
            snapshot.weightedTokens = 30'000;
            snapshot.tokenAt = now;
            // Each session gets 64 request counters, with their keys also kept in requestOrder.
            for (int r = 0; r < 64; ++r) {
                const std::string key = ClaudeActivityFiles::hash(std::to_string(i) + "/" + std::to_string(r));
                snapshot.requests[key] = ClaudeActivityCounters {1000, 200, 300, 4000};
                snapshot.requestOrder.push_back(key);
            }
            ClaudeActivityFiles::atomicWrite(snapshot.encoded().value(),
                                             activity + "/" + snapshot.sessionHash + ".json");
        }
    }
    // Closing the descriptors releases the flocks before the tree is removed.
    ~BusyHome()
    {
        for (const int fd : locks)
            ::close(fd);
        fs::remove_all(home);
    }

    std::vector<std::string> environment() const
    {
        // DISPLAY and WAYLAND_DISPLAY are passed with empty values.
        return SpawnedProgram::environmentWith({"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                                                "KAVELIN_DATA_DIR=" + home + "/data", "DISPLAY=", "WAYLAND_DISPLAY="});
    }
};

} // namespace ActivityBench
