/*
 * Tests CodexActivityProbe against a temporary home that holds a .codex folder. Writer lock files
 * under thread-writer-locks, which the fixture holds with flock, decide which threads count, and
 * rollout files under sessions/YYYY/MM/DD supply task events and token counts. Each test builds
 * that tree, makes a probe on the home and reads it with a fixed now, then checks running ids,
 * token deltas and watched paths. Rollout paths come either from the threads table of a
 * state_N.sqlite, built here with sqlite3 or held open by a forked child, or from a search of
 * recent day folders. treeOf snapshots .codex before and after a read, so tests can require that
 * the read changed nothing.
 */
#include "ActivityTestFiles.h"
#include "CodexRolloutLines.h"

#include "activity/CodexActivityProbe.h"
#include "activity/CodexStateDatabase.h"
#include "platform/hook/Rfc3339Seconds.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>

using namespace CodexRolloutLines;

namespace {

// Lock and rollout file names carry these ids, which differ only in their last digit, so the tests
// can tell a row or file of one thread from the other's.
const std::string thread = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
const std::string otherThread = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5c";

// One row of the threads table that threadsSql writes; archived defaults to 0, so a row counts as
// unarchived unless a case sets it to 1.
struct Row
{
    std::string id;
    std::string rolloutPath;
    int archived = 0;
};

// Runs every statement in sql on database and turns a failure into std::runtime_error carrying
// SQLite's message, or "?" when none was given; the message is copied before sqlite3_free releases
// it.
void execute(sqlite3 *database, const std::string &sql)
{
    char *error = nullptr;
    if (sqlite3_exec(database, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

// Wraps text in single quotes and doubles each quote inside it, so it's becomes 'it''s' and a path
// or id can go straight into SQL text.
std::string quotedSql(const std::string &text)
{
    std::string result = "'";
    for (const char c : text)
        result += c == '\'' ? std::string("''") : std::string(1, c);
    return result + "'";
}

// A `threads` whose every query runs for ever: a recursive view.
const std::string endlessThreadsSql
    = "CREATE VIEW threads AS WITH RECURSIVE r(id, rollout_path, archived) AS (SELECT 'x', 'y', 0 UNION ALL "
      "SELECT id, rollout_path, archived FROM r) SELECT id, rollout_path, archived FROM r;";

// Builds SQL that creates threads with the columns id, rollout_path, archived and title, then
// inserts each row with the title 't'; the locking test later updates that title.
std::string threadsSql(const std::vector<Row> &rows)
{
    std::string sql = "CREATE TABLE threads(id TEXT PRIMARY KEY, rollout_path TEXT, archived INTEGER, title TEXT);";
    for (const Row &row : rows)
        sql += "INSERT INTO threads VALUES(" + quotedSql(row.id) + "," + quotedSql(row.rolloutPath) + ","
            + std::to_string(row.archived) + ",'t');";
    return sql;
}

// Creates or opens the file at path, runs sql on it and closes it, so no connection stays open
// once this returns.
void makeDatabase(const std::string &path, const std::string &sql)
{
    sqlite3 *database = nullptr;
    sqlite3_open(path.c_str(), &database);
    execute(database, sql);
    sqlite3_close(database);
}

// A connection in a child process that runs `sql` and stays open (holding
// what it holds) until the object ends.
class OtherConnection final
{
public:
    // Two pipes order the processes: the child reports on ready whether the open and sql
    // succeeded, then blocks on finish until the parent's write end closes, which keeps its
    // connection, and any transaction or lock that sql left open, alive meanwhile.
    OtherConnection(const std::string &path, const std::string &sql)
    {
        int ready[2];
        int finish[2];
        if (::pipe(ready) != 0 || ::pipe(finish) != 0)
            throw std::runtime_error("pipe");
        m_child = ::fork();
        if (m_child == 0) {
            ::close(ready[0]);
            ::close(finish[1]);
            sqlite3 *database = nullptr;
            // 'y' only when the open and every statement succeeded; the parent treats any other
            // byte, or none at all, as failure.
            char byte = sqlite3_open(path.c_str(), &database) == SQLITE_OK
                    && sqlite3_exec(database, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK
                ? 'y'
                : 'n';
            (void)!::write(ready[1], &byte, 1);
            (void)!::read(finish[0], &byte, 1);
            // Closing ends the child's transaction and releases its locks; _exit then leaves
            // without running the parent's exit handlers or flushing its copied stdio buffers.
            sqlite3_close(database);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(finish[0]);
        // Only the write end of finish is kept, because closing it in the destructor is the
        // child's signal to finish.
        m_finish = finish[1];
        char byte = 0;
        // Blocks until the child has run sql, so a test finds the child's locks and log in place
        // once the constructor returns.
        m_ready = ::read(ready[0], &byte, 1) == 1 && byte == 'y';
        ::close(ready[0]);
    }
    // Closing m_finish ends the child's blocking read; waitpid then reaps the child, so its
    // connection is gone once the object is.
    ~OtherConnection()
    {
        ::close(m_finish);
        ::waitpid(m_child, nullptr, 0);
    }
    // False when the child could not open the database or run sql; tests assert it before relying
    // on the child's state.
    bool ready() const { return m_ready; }

private:
    pid_t m_child = -1;
    int m_finish = -1;
    bool m_ready = false;
};

// Every entry under a folder with its type, size, time and content, to see
// that a read left it as it was.
std::map<std::string, std::string> treeOf(const std::string &folder)
{
    std::map<std::string, std::string> tree;
    // recursive_directory_iterator does not follow directory links by default, and lstat describes
    // a link itself, so a link is compared as a link and not through its target.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder)) {
        struct stat status;
        ::lstat(entry.path().c_str(), &status);
        // Mode, size and modification time to the nanosecond, so a changed permission, length or
        // mtime shows up even when the content is the same.
        std::string state = std::to_string(status.st_mode) + " " + std::to_string(status.st_size) + " "
            + std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
        // Only regular files are read; hashing their content catches a rewrite that kept both size
        // and time.
        if (S_ISREG(status.st_mode))
            state += " " + std::to_string(std::hash<std::string> {}(readFile(entry.path())));
        // Keyed by full path, so a file that a read creates appears as a new key and the maps
        // differ.
        tree[entry.path().string()] = state;
    }
    return tree;
}

// Formats the calendar day of at as YYYY/MM/DD, the layout of the sessions folders, in the local
// zone or in UTC; at is cut to whole seconds first.
std::string dayFolder(double at, bool local)
{
    const auto seconds = static_cast<time_t>(at);
    tm parts {};
    if (local)
        ::localtime_r(&seconds, &parts);
    else
        ::gmtime_r(&seconds, &parts);
    char text[48];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
    return text;
}

// The local calendar day before the one of `at`.
std::string localYesterday(double at)
{
    const auto seconds = static_cast<time_t>(at);
    tm parts {};
    ::localtime_r(&seconds, &parts);
    // Day 1 becomes day 0 here, and mktime normalizes that to the last day of the previous month,
    // so March 1 gives February 28 or 29.
    parts.tm_mday -= 1;
    // Noon keeps the result on the intended day even when a daylight-saving change moves the clock
    // near midnight.
    parts.tm_hour = 12;
    // -1 lets mktime work out whether daylight saving applies on the earlier day instead of
    // carrying over today's flag.
    parts.tm_isdst = -1;
    return dayFolder(static_cast<double>(::mktime(&parts)), true);
}

class CodexActivityProbeTest : public ::testing::Test
{
protected:
    // Both folders exist before each test, so lock files and rollouts can be written without
    // making their parents first.
    void SetUp() override
    {
        std::filesystem::create_directories(locks);
        std::filesystem::create_directories(sessions);
    }

    // Holds the thread's writer lock the way Codex does, until released.
    void hold(const std::string &id)
    {
        const std::string path = locks + "/" + id + ".lock";
        // O_CREAT with mode 0600 makes the lock file when it is missing.
        PrivateFile::Descriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd.isOpen());
        // LOCK_NB makes a lock that is already held fail at once instead of waiting; the ASSERT
        // then ends hold early.
        ASSERT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
        // Keeping the descriptor in m_held keeps the flock for as long as the entry lives.
        m_held[id] = std::move(fd);
    }
    // Erasing the entry drops its descriptor; the held-thread test expects the thread to stop
    // counting and its tail to be dropped after this.
    void release(const std::string &id) { m_held.erase(id); }

    // A rollout file of the thread in a day folder ("2025/03/07").
    std::string rollout(const std::string &day, const std::string &id, const std::string &content,
                        const std::string &prefix = "rollout-2025-03-07T10-15-30-")
    {
        const std::string folder = sessions + "/" + day;
        std::filesystem::create_directories(folder);
        // The file name ends with the thread id, e.g.
        // sessions/2025/03/07/rollout-2025-03-07T10-15-30-<id>.jsonl with the default prefix;
        // writing replaces any earlier file at that path.
        const std::string path = folder + "/" + prefix + id + ".jsonl";
        writeFile(path, content);
        return path;
    }

    // Declared before the paths below because members initialize in declaration order, and codex
    // is built from home, sessions and locks from codex.
    TemporaryFolder home;
    const std::string codex = home.file(".codex");
    const std::string sessions = codex + "/sessions";
    const std::string locks = codex + "/thread-writer-locks";
    // Taken once per test, so every read and day folder of one test share the same instant.
    const double now = wallClock();
    const std::string today = dayFolder(now, true);

private:
    // Lock descriptors by thread id; any still held are dropped with the fixture.
    std::map<std::string, PrivateFile::Descriptor> m_held;
};

} // namespace

// A home without .codex gives an empty reading, yet the reading still lists .codex and its lock
// folder as directories to watch.
TEST_F(CodexActivityProbeTest, NoCodexFolderReadsEmpty)
{
    TemporaryFolder empty;
    CodexActivityProbe probe(empty.path());
    const ProviderActivityReading reading = probe.read(now);
    EXPECT_TRUE(reading.runningSessionIDs.empty());
    EXPECT_TRUE(reading.tokenDeltas.empty());
    EXPECT_TRUE(reading.watchedFiles.empty());
    EXPECT_EQ(reading.watchedDirectories,
              (std::vector<std::string> {empty.file(".codex"), empty.file(".codex/thread-writer-locks")}));
    EXPECT_FALSE(reading.statusNote);
    EXPECT_FALSE(reading.lastTaskEventAt);
    // The read must not create .codex or anything else in the home.
    EXPECT_TRUE(entriesOf(empty.path()).empty());

    // Without a home (HOME empty) nothing is read, not even below "/".
    const ProviderActivityReading homeless = CodexActivityProbe("").read(now);
    EXPECT_TRUE(homeless.watchedDirectories.empty());
    EXPECT_TRUE(homeless.watchedFiles.empty());
}

TEST_F(CodexActivityProbeTest, AHeldThreadRunsUntilItsTaskEndsAndReportsItsGrowth)
{
    hold(thread);
    // Turn A has started and one token count is on file: the first read marks the thread running
    // and takes that count as its baseline.
    const std::string path = rollout(today, thread, started(now - 30, "A") + tokenCount(now - 20, 1000, 200, 50));
    CodexActivityProbe probe(home.path());
    const auto first = probe.read(now);
    EXPECT_EQ(first.runningSessionIDs, std::set<std::string> {thread});
    EXPECT_TRUE(first.tokenDeltas.empty()) << "a first read of a file reports no tokens";
    EXPECT_EQ(first.watchedFiles, std::vector<std::string> {path});

    // A whole second, which the line's millisecond timestamp carries exactly.
    const double countedAt = std::floor(now) - 1;
    // Against the baseline, uncached input grows from 800 to 850 and output from 50 to 80, which
    // gives the expected 80 tokens.
    appendFile(path, tokenCount(countedAt, 1100, 250, 80));
    const auto second = probe.read(now);
    // countedAt is exact to the millisecond, so the delta's time compares equal; 36.875 is the
    // weighted figure expected for these counts.
    EXPECT_EQ(second.tokenDeltas, (std::vector<ActivityTokenDelta> {{thread, countedAt, 80, 36.875}}));
    EXPECT_EQ(second.runningSessionIDs, std::set<std::string> {thread});

    // An end for turn A closes the turn that the file started with.
    appendFile(path, ended(now, "A"));
    const auto third = probe.read(now);
    EXPECT_TRUE(third.runningSessionIDs.empty());
    EXPECT_TRUE(probe.tails().contains(thread)) << "a held thread keeps its tail between tasks";

    release(thread);
    // Once the lock is gone the thread no longer counts, and the probe discards its tail.
    EXPECT_TRUE(probe.read(now).runningSessionIDs.empty());
    EXPECT_TRUE(probe.tails().empty());
}

// After a first read, the file changes as the row says and gains a token
// count: none of these continues the old tail, so none reports a delta.
TEST_F(CodexActivityProbeTest, AReplacedTruncatedOrFarGrownFileStartsOver)
{
    // Turn A started plus a baseline count; an appended count then adds 80 tokens.
    const std::string initial = started(now - 30, "A") + tokenCount(now - 20, 1000, 200, 50);
    const std::string count = tokenCount(now - 1, 1100, 250, 80);
    const struct
    {
        const char *name;
        std::function<void(const std::string &path)> change;
        bool delta;
    } cases[] = {
        {"appended", [&](const std::string &path) { appendFile(path, count); }, true},
        {"replaced",
         [&](const std::string &path) {
             // A new file renamed over the old one begins with the same bytes but is a different
             // file, so its tail is not continued.
             writeFile(path + ".new", initial + count);
             std::filesystem::rename(path + ".new", path);
         },
         false},
        {"truncated", [&](const std::string &path) { writeFile(path, count); }, false},
        {"grown by more than 8 MiB",
         [&](const std::string &path) { appendFile(path, std::string(CodexRolloutTail::maximumRead, '\n') + count); },
         false},
    };
    // The lock stays held through every case, so each probe's first read counts the thread.
    hold(thread);
    for (const auto &c : cases) {
        // rollout rewrites the file from scratch for each case.
        const std::string path = rollout(today, thread, initial);
        // A new probe per case has no tail yet, so its first read is the bootstrap.
        CodexActivityProbe probe(home.path());
        ASSERT_EQ(probe.read(now).runningSessionIDs.size(), 1u) << c.name;
        c.change(path);
        const auto reading = probe.read(now);
        EXPECT_EQ(reading.tokenDeltas.size(), c.delta ? 1u : 0u) << c.name;
        // Whatever the change was, the tail ends at the file's current size, so the next read
        // starts after everything already seen.
        EXPECT_EQ(probe.tails().at(thread).offset, std::filesystem::file_size(path)) << c.name;
    }
}

TEST_F(CodexActivityProbeTest, OnlyHeldLocksNamedByUuidsCount)
{
    // Same form as a lowercase id but in capitals; it still counts as a held writer.
    const std::string upper = "0199A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5D";
    hold(thread);
    hold(upper);
    // Held, but not named by a UUID, so it is left out.
    hold("notes");
    writeFile(locks + "/" + otherThread + ".lock", ""); // nobody holds it
    const std::string linked = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5e";
    // A link to the held lock: a flock taken through it would find the lock held, yet its id is
    // expected to be left out.
    std::filesystem::create_symlink(locks + "/" + thread + ".lock", locks + "/" + linked + ".lock");
    const std::string fifo = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5f";
    // A FIFO here and a directory below, both under UUID names; neither is a held lock file.
    ASSERT_EQ(::mkfifo((locks + "/" + fifo + ".lock").c_str(), 0600), 0);
    std::filesystem::create_directory(locks + "/0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a60.lock");

    CodexActivityProbe probe(home.path());
    // Only the two held regular files named by UUIDs remain.
    EXPECT_EQ(probe.heldWriterIDs(), (std::set<std::string> {thread, upper}));

    // The upper-case id is looked for exactly as written.
    rollout(today, upper, started(now - 5));
    rollout(today, thread, started(now - 5));
    // The FIFO's id has a started rollout but no held lock, so it stays out of the running set.
    rollout(today, fifo, started(now - 5));
    EXPECT_EQ(probe.read(now).runningSessionIDs, (std::set<std::string> {thread, upper}));
}

TEST_F(CodexActivityProbeTest, TheNewestStateDatabaseIsUsed)
{
    // state_0007 reads as 7 and beats 6, a number too large to parse is passed over for 1, and a
    // leading dot hides state_9 so 3 wins; the none-usable case covers an empty or non-digit
    // number, a space, and wrong or extra suffixes.
    const struct
    {
        const char *name;
        std::vector<std::string> names;
        std::optional<std::string> chosen;
    } cases[] = {
        {"highest number", {"state_5.sqlite", "state_12.sqlite"}, "state_12.sqlite"},
        {"none usable",
         {"state_.sqlite", "state_a.sqlite", "state_1.sqlite.bak", "state_2.db", "state_ 3.sqlite"},
         std::nullopt},
        {"signs", {"state_-3.sqlite", "state_+2.sqlite"}, "state_+2.sqlite"},
        {"leading zeros", {"state_6.sqlite", "state_0007.sqlite"}, "state_0007.sqlite"},
        {"number too large", {"state_99999999999999999999.sqlite", "state_1.sqlite"}, "state_1.sqlite"},
        {"hidden file", {".state_9.sqlite", "state_3.sqlite"}, "state_3.sqlite"},
    };
    // Each case starts from an empty .codex holding only its named files, all of them empty, so
    // only the names decide.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(codex);
        std::filesystem::create_directories(codex);
        for (const std::string &name : c.names)
            writeFile(codex + "/" + name, "");
        // stateDatabasePath chooses by name alone; none of these files is a real database.
        const auto chosen = CodexActivityProbe(home.path()).stateDatabasePath();
        // The expected path is the chosen name under .codex, or nullopt when no name qualifies.
        EXPECT_EQ(chosen, c.chosen ? std::optional(codex + "/" + *c.chosen) : std::nullopt) << c.names.front();
    }

    // With state_12 and a -wal beside it, both the database and its log are watched, in that
    // order.
    writeFile(codex + "/state_12.sqlite", "");
    writeFile(codex + "/state_12.sqlite-wal", "");
    EXPECT_EQ(CodexActivityProbe(home.path()).read(now).watchedFiles,
              (std::vector<std::string> {codex + "/state_12.sqlite", codex + "/state_12.sqlite-wal"}));
}

// The thread's rollout lies in an old day folder that only the database
// names, and in today's folder that the fallback search finds. Every case
// leaves ".codex" as it was.
TEST_F(CodexActivityProbeTest, DatabaseCases)
{
    // The lock makes thread count in every case, so the cases differ only in which rollout path is
    // chosen.
    hold(thread);
    const std::string fromDatabase = rollout("2020/01/01", thread, started(now - 5));
    // fromDatabase lies in a 2020 folder that the day-folder search does not reach; fromFolders is
    // today's and is what the fallback finds.
    const std::string fromFolders = rollout(today, thread, started(now - 5));
    const std::string database = codex + "/state_1.sqlite";
    const std::string elsewhere = home.file("elsewhere");
    std::filesystem::create_directories(elsewhere);
    // A rollout of the same thread outside sessions, reached either directly or through the link
    // made next.
    writeFile(elsewhere + "/rollout-" + thread + ".jsonl", started(now - 5));
    // A link inside sessions whose target lies outside it.
    std::filesystem::create_symlink(elsewhere + "/rollout-" + thread + ".jsonl",
                                    sessions + "/2020/01/01/link-" + thread + ".jsonl");
    // A valid database outside .codex, for the case where state_1.sqlite is a link to it.
    makeDatabase(elsewhere + "/good.sqlite", threadsSql({{thread, fromDatabase}}));

    const struct
    {
        const char *name;
        std::function<void()> make;
        bool usesDatabase;
    } cases[] = {
        {"a row with the path",
         [&] {
             makeDatabase(database, threadsSql({{thread, fromDatabase}}));
         },
         true},
        {"an archived row",
         [&] {
             // The only row for thread is archived, so it is passed over.
             makeDatabase(database, threadsSql({{thread, fromDatabase, 1}}));
         },
         false},
        {"no row",
         [&] {
             // The only row belongs to otherThread.
             makeDatabase(database, threadsSql({{otherThread, fromDatabase}}));
         },
         false},
        {"a path with dot segments",
         [&] {
             // 2020/./01/02/../01 normalizes to 2020/01/01, so this path names fromDatabase and is
             // accepted.
             makeDatabase(database,
                          threadsSql({{thread,
                                       sessions + "/2020/./01/02/../01/"
                                           + std::filesystem::path(fromDatabase).filename().string()}}));
         },
         true},
        {"a path outside the sessions folder",
         [&] {
             makeDatabase(database, threadsSql({{thread, elsewhere + "/rollout-" + thread + ".jsonl"}}));
         },
         false},
        {"a link out of the sessions folder",
         [&] {
             makeDatabase(database, threadsSql({{thread, sessions + "/2020/01/01/link-" + thread + ".jsonl"}}));
         },
         false},
        {"another thread's file",
         [&] {
             // A path under sessions whose file name carries otherThread's id rather than
             // thread's.
             makeDatabase(database, threadsSql({{thread, sessions + "/2020/01/01/rollout-" + otherThread + ".jsonl"}}));
         },
         false},
        {"a relative path",
         [&] {
             makeDatabase(database, threadsSql({{thread, "sessions/2020/01/01/x.jsonl"}}));
         },
         false},
        {"a damaged database", [&] { writeFile(database, "SQLite format 3" + std::string(4096, '\x7f')); }, false},
        {"another schema",
         [&] {
             // A threads table without rollout_path or archived, so a lookup by those columns
             // cannot succeed.
             makeDatabase(database,
                          "CREATE TABLE threads(id TEXT, path TEXT); INSERT INTO threads VALUES('" + thread + "','"
                              + fromDatabase + "');");
         },
         false},
        {"a link to a database", [&] { std::filesystem::create_symlink(elsewhere + "/good.sqlite", database); }, false},
        {"a query that never ends", [&] { makeDatabase(database, endlessThreadsSql); }, false},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(database.c_str(), 0600), 0); }, false},
        {"a database at rest after write-ahead logging",
         [&] {
             // Made in WAL mode and then closed, so its rows sit in the main file when the probe
             // reads.
             makeDatabase(database, "PRAGMA journal_mode=WAL;" + threadsSql({{thread, fromDatabase}}));
         },
         true},
        {"a write-ahead log without its index",
         [&] {
             makeDatabase(database, "PRAGMA journal_mode=WAL;" + threadsSql({{thread, fromDatabase}}));
             // An empty -wal beside it and no -shm; the row is still found, and the snapshot check
             // below requires that no index file was created.
             writeFile(database + "-wal", "");
         },
         true},
    };
    for (const auto &c : cases) {
        // Removing the database and its log gives each case a fresh start; remove does nothing
        // when the path is missing.
        std::filesystem::remove(database);
        std::filesystem::remove(database + "-wal");
        c.make();
        // Snapshot after the case is built and before the probe exists, so anything the probe
        // creates or touches is caught.
        const auto before = treeOf(codex);
        CodexActivityProbe probe(home.path());
        const auto reading = probe.read(now);
        // In every case the thread runs: when the lookup fails, today's rollout found by the
        // folder search still shows it started.
        EXPECT_EQ(reading.runningSessionIDs, std::set<std::string> {thread}) << c.name;
        // usesDatabase decides which rollout must be among the watched files: the database's 2020
        // one or today's.
        EXPECT_NE(std::find(reading.watchedFiles.begin(), reading.watchedFiles.end(),
                            c.usesDatabase ? fromDatabase : fromFolders),
                  reading.watchedFiles.end())
            << c.name;
        EXPECT_EQ(treeOf(codex), before) << c.name << ": the read changed .codex";
    }
}

// A lookup stops at its time budget, or as soon as its reader asks it to.
TEST_F(CodexActivityProbeTest, AnEndlessQueryIsCutShort)
{
    const std::string database = codex + "/state_1.sqlite";
    makeDatabase(database, endlessThreadsSql);
    CodexStateDatabase::QueryLimits limits;
    // 20 ms is the whole allowance, and the endless view cannot finish, so no rows come back.
    limits.budget = std::chrono::milliseconds(20);
    EXPECT_TRUE(CodexStateDatabase::rolloutPaths(database, {thread, otherThread}, limits).empty());

    // No time limit to speak of: only the question ends it, once the query has run a while.
    limits.budget = std::chrono::hours(1);
    // Counts how often the lookup polls interrupted, which answers yes from the 51st call on.
    int asked = 0;
    limits.interrupted = [&asked] { return ++asked > 50; };
    EXPECT_TRUE(CodexStateDatabase::rolloutPaths(database, {thread, otherThread}, limits).empty());
    // asked above 50 shows the lookup kept polling until interrupted said yes, and the test ending
    // at all shows it stopped then rather than after the hour.
    EXPECT_GT(asked, 50);
}

// Codex writes through its write-ahead log while the probe reads: rows that
// sit only in the log are found, and neither the log nor its index changes.
// Another writer's exclusive lock does not stall the read.
TEST_F(CodexActivityProbeTest, ALiveOrLockedDatabaseIsReadWithoutWaitingOrWriting)
{
    // thread's rollout lies only in a 2020 folder, so only the database can name it.
    hold(thread);
    const std::string fromDatabase = rollout("2020/01/01", thread, started(now - 5));
    const std::string database = codex + "/state_3.sqlite";
    {
        // wal_autocheckpoint=0 keeps the new rows in the -wal file, and the child keeps its
        // connection, and with it the -shm file, open during the read.
        OtherConnection codexWriting(
            database, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;" + threadsSql({{thread, fromDatabase}}));
        ASSERT_TRUE(codexWriting.ready());
        ASSERT_TRUE(std::filesystem::exists(database + "-shm"));
        const auto before = treeOf(codex);
        const auto reading = CodexActivityProbe(home.path()).read(now);
        // The database, its log and the rollout named by the row in the log, in that order.
        EXPECT_EQ(reading.watchedFiles, (std::vector<std::string> {database, database + "-wal", fromDatabase}));
        EXPECT_EQ(treeOf(codex), before);
    }
    // The block's end has closed the child; the database is rebuilt without WAL for the locking
    // case.
    std::filesystem::remove(database);
    makeDatabase(database, threadsSql({{thread, fromDatabase}}));
    {
        // The open transaction keeps its exclusive lock until this block ends.
        OtherConnection locking(database, "BEGIN EXCLUSIVE; UPDATE threads SET title = 'u';");
        ASSERT_TRUE(locking.ready());
        const auto before = treeOf(codex);
        const auto reading = CodexActivityProbe(home.path()).read(now);
        // The read returns while the lock is held and still reports thread running.
        EXPECT_EQ(reading.runningSessionIDs, std::set<std::string> {thread});
        EXPECT_EQ(treeOf(codex), before);
    }
}

TEST_F(CodexActivityProbeTest, TheFolderSearchPrefersTheNewerDay)
{
    hold(thread);
    // Local yesterday's folder gets the default prefix and today's the prefix b-; both rollouts
    // belong to the same thread.
    const std::string yesterday = localYesterday(now);
    rollout(yesterday, thread, started(now - 5));
    const std::string newer = rollout(today, thread, started(now - 5), "b-");
    CodexActivityProbe probe(home.path());
    // No database path is given, so only the folder search runs, and it returns today's file.
    EXPECT_EQ(probe.rolloutPaths({thread}, std::nullopt, now), (std::map<std::string, std::string> {{thread, newer}}));
}

TEST_F(CodexActivityProbeTest, RecentDayFoldersInTheLocalZoneAndInUtc)
{
    // Each case pins the clock: the instant is handed to the probe, never read from the system.
    const struct
    {
        const char *name;
        const char *zone;
        const char *utc;
        std::vector<std::string> days;
    } cases[] = {
        {"UTC", "UTC0", "2025-03-01T05:00:00Z", {"2025/02/28", "2025/03/01"}},
        {"UTC on a leap day", "UTC0", "2024-03-01T23:59:59Z", {"2024/02/29", "2024/03/01"}},
        // Ahead of UTC: yesterday in UTC is two days before the local date.
        {"fourteen hours ahead", "<+14>-14", "2025-03-07T22:00:00Z", {"2025/03/06", "2025/03/07", "2025/03/08"}},
        {"ten hours behind", "<-10>10", "2025-03-01T05:00:00Z", {"2025/02/27", "2025/02/28", "2025/03/01"}},
        {"one hour ahead at new year", "<+01>-1", "2026-01-01T00:30:00Z", {"2025/12/31", "2026/01/01"}},
    };
    // One probe serves all cases because each call takes its instant; after the loop, tzset makes
    // the C library reread TZ once the scoped values are gone.
    CodexActivityProbe probe(home.path());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // POSIX TZ strings put the sign opposite to the offset: <+14>-14 is fourteen hours ahead
        // of UTC and <-10>10 ten hours behind.
        TestSupport::ScopedEnvironment zone("TZ", QByteArray(c.zone));
        const auto at = Rfc3339::parseSeconds(c.utc);
        ASSERT_TRUE(at);
        std::vector<std::string> expected;
        for (const std::string &day : c.days)
            expected.push_back(sessions + "/" + day);
        // Each expected list is yesterday and today in the local zone and in UTC, merged without
        // duplicates in date order, e.g. 22:00Z on March 7 at +14 is March 8 locally, which gives
        // 03/06 through 03/08.
        EXPECT_EQ(probe.recentSessionDirectories(*at), expected) << c.zone << " " << c.utc;
    }
    ::tzset();
}
