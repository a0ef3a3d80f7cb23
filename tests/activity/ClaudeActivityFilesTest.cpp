/*
 * Tests the Claude activity file layer: session hashing and hash validation, the snapshot's JSON
 * encoding, decoding and limits, bounded reads that take only regular files, atomic writes, the
 * per-session lock, and finding the Claude Code process among a hook's ancestors. Most tests write
 * bytes into a TemporaryFolder and call ClaudeActivityFiles directly. The validation cases start
 * from encoded(validSnapshot()) and change either one field before encoding or the encoded text
 * itself. The ancestry test supplies a ProcessTable made of lambdas instead of reading real
 * processes.
 */
#include "ActivityTestFiles.h"

#include "activity/hook/ClaudeActivityFiles.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace {

// Only the first occurrence is replaced. Throwing when the text is absent keeps a case from
// quietly testing the unchanged base.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    const size_t at = text.find(from);
    if (at == std::string::npos)
        throw std::runtime_error("fixture text not found: " + from);
    return text.replace(at, from.size(), to);
}

std::string encoded(const ClaudeActivitySnapshot &snapshot)
{
    // value() throws if encoding fails, so a fixture that cannot be encoded fails its test loudly
    // instead of producing text.
    return snapshot.encoded().value();
}

mode_t permissionsOf(const std::string &path)
{
    // lstat does not follow links, and the 07777 mask keeps the permission, setuid, setgid and
    // sticky bits while dropping the file type.
    struct stat status;
    ::lstat(path.c_str(), &status);
    return status.st_mode & 07777;
}

} // namespace

TEST(ClaudeActivityFilesTest, HashesAreLowercaseSha256)
{
    // Both expected digests are 64 lower-case hex characters.
    EXPECT_EQ(ClaudeActivityFiles::hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(ClaudeActivityFiles::hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Hashing works on bytes, so the literal and the same UTF-8 bytes written as escapes give one
    // digest.
    EXPECT_EQ(ClaudeActivityFiles::hash("会话"), ClaudeActivityFiles::hash("\xE4\xBC\x9A\xE8\xAF\x9D"));

    const std::string good = ClaudeActivityFiles::hash("x");
    std::string upper = good;
    upper[0] = 'A';
    upper[1] = 'B';
    // validHash takes only exactly 64 lower-case hex characters. One character short, one extra,
    // upper-case letters, a non-hex 'g' in first place and empty text are all refused.
    for (const auto &[text, valid] : std::map<std::string, bool> {{good, true},
                                                                  {good.substr(1), false},
                                                                  {good + "0", false},
                                                                  {upper, false},
                                                                  {replaced(good, good.substr(0, 1), "g"), false},
                                                                  {"", false}})
        EXPECT_EQ(ClaudeActivityFiles::validHash(text), valid) << text;
}

TEST(ClaudeActivityFilesTest, SnapshotRoundTripsWithSortedKeys)
{
    ClaudeActivitySnapshot snapshot = validSnapshot();
    // Keys are written in sorted order with no spaces. Whole numbers have no fraction, and
    // optional fields with no value (tokenAt, transcriptIdentity) are left out.
    EXPECT_EQ(encoded(snapshot),
              "{\"agents\":{},\"capturedAt\":1800000000,\"createdAt\":1799999940,\"discardingLine\":false,"
              "\"heartbeatAt\":1799999999,\"owner\":{\"pid\":4242,\"startedAt\":1799996399.75},\"phase\":\"active\","
              "\"requestAliases\":{},\"requestOrder\":[],\"requests\":{},\"schemaVersion\":1,\"sessionHash\":\""
                  + snapshot.sessionHash + "\",\"totalTokens\":0,\"transcriptOffset\":0,\"weightedTokens\":0}");

    const std::string a = ClaudeActivityFiles::hash("a");
    const std::string b = ClaudeActivityFiles::hash("b");
    // The round trip sets every optional field and uses extreme values.
    snapshot.agents[a] = ClaudeAgentActivity {ClaudeActivityPhase::paused, 1799999999.123456};
    snapshot.requests[a] = ClaudeActivityCounters {10, 20, 30, std::nullopt};
    snapshot.requests[b] = ClaudeActivityCounters {1, 2, 3, 4};
    snapshot.requestOrder = {b, a};
    snapshot.requestAliases[ClaudeActivityFiles::hash("c")] = a;
    snapshot.totalTokens = 66;
    // 0.1 + 0.2 is not exactly 0.3, so equality after decoding shows that the double is written
    // with full precision.
    snapshot.weightedTokens = 0.1 + 0.2;
    snapshot.tokenAt = 1799999998.5;
    snapshot.transcriptIdentity = "2049:1234567";
    // The largest 64-bit value does not fit exactly in a double, yet it must come back equal.
    snapshot.transcriptOffset = 18446744073709551615ULL;
    snapshot.discardingLine = true;
    const auto decoded = ClaudeActivitySnapshot::decoded(encoded(snapshot));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, snapshot);

    snapshot.capturedAt = std::numeric_limits<double>::infinity();
    // A non-finite time cannot be encoded, so encoded() returns no value.
    EXPECT_FALSE(snapshot.encoded());
}

TEST(ClaudeActivityFilesTest, SnapshotValidation)
{
    const std::string base = encoded(validSnapshot());
    const auto withSnapshot = [](auto change) {
        ClaudeActivitySnapshot snapshot = validSnapshot();
        change(snapshot);
        return encoded(snapshot);
    };
    // Each request key is the hash of a distinct number, so count requests really are count
    // entries.
    const auto manyRequests = [&](size_t count) {
        return withSnapshot([count](ClaudeActivitySnapshot &s) {
            for (size_t i = 0; i < count; ++i)
                s.requests[ClaudeActivityFiles::hash(std::to_string(i))] = {};
        });
    };
    const std::string hashA = ClaudeActivityFiles::hash("a");
    // An upper-case copy of a valid hash, for the session-hash case.
    std::string upperHash = validSnapshot().sessionHash;
    for (char &c : upperHash)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    // The cases cover count limits, numeric ranges, key formats, required keys and value types. A
    // schemaVersion of 1.0 passes as the number 1, while 1.5 and "1" fail. A null required field
    // fails, a null optional field is accepted, and unknown keys are ignored.
    struct Case
    {
        const char *name;
        std::string text;
        bool valid;
    } cases[] = {
        {"valid", base, true},
        {"128 requests", manyRequests(128), true},
        {"129 requests", manyRequests(129), false},
        {"65 agents", withSnapshot([](ClaudeActivitySnapshot &s) {
             // Sixty-five distinct agent hashes make the snapshot invalid.
             for (int i = 0; i < 65; ++i)
                 s.agents[ClaudeActivityFiles::hash(std::to_string(i))] = {};
         }),
         false},
        {"129 order entries", withSnapshot([&](ClaudeActivitySnapshot &s) { s.requestOrder.assign(129, hashA); }),
         false},
        {"counter at the limit", withSnapshot([&](ClaudeActivitySnapshot &s) {
             // Both the first counter and the optional fourth at 1,000,000,000 pass, so that limit
             // is inclusive.
             s.requests[hashA] = {1'000'000'000, 0, 0, 1'000'000'000};
         }),
         true},
        {"counter over the limit", withSnapshot([&](ClaudeActivitySnapshot &s) {
             // One over the limit in any counter fails, as here in the second counter and below in
             // the optional fourth.
             s.requests[hashA] = {0, 1'000'000'001, 0, std::nullopt};
         }),
         false},
        {"cache read over the limit", withSnapshot([&](ClaudeActivitySnapshot &s) {
             s.requests[hashA] = {0, 0, 0, 1'000'000'001};
         }),
         false},
        {"total at the limit", withSnapshot([](ClaudeActivitySnapshot &s) { s.totalTokens = 1'000'000'000'000; }),
         true},
        {"total over the limit", withSnapshot([](ClaudeActivitySnapshot &s) { s.totalTokens = 1'000'000'000'001; }),
         false},
        {"negative total", withSnapshot([](ClaudeActivitySnapshot &s) { s.totalTokens = -1; }), false},
        {"weighted over the limit", withSnapshot([](ClaudeActivitySnapshot &s) { s.weightedTokens = 1.0000001e12; }),
         false},
        {"negative weighted", withSnapshot([](ClaudeActivitySnapshot &s) { s.weightedTokens = -0.5; }), false},
        {"pid 0", withSnapshot([](ClaudeActivitySnapshot &s) { s.owner.pid = 0; }), false},
        {"start time 0", withSnapshot([](ClaudeActivitySnapshot &s) { s.owner.startedAt = 0; }), false},
        {"schema 2", withSnapshot([](ClaudeActivitySnapshot &s) { s.schemaVersion = 2; }), false},
        {"upper-case session hash", withSnapshot([&](ClaudeActivitySnapshot &s) { s.sessionHash = upperHash; }), false},
        {"bad agent key", withSnapshot([](ClaudeActivitySnapshot &s) { s.agents["agent"] = {}; }), false},
        {"bad order entry", withSnapshot([](ClaudeActivitySnapshot &s) { s.requestOrder = {"x"}; }), false},
        {"bad alias target", withSnapshot([&](ClaudeActivitySnapshot &s) { s.requestAliases[hashA] = "x"; }), false},
        {"unknown phase", replaced(base, "\"phase\":\"active\"", "\"phase\":\"running\""), false},
        {"agent", withSnapshot([&](ClaudeActivitySnapshot &s) { s.agents[hashA] = {}; }), true},
        {"unknown agent phase",
         replaced(withSnapshot([&](ClaudeActivitySnapshot &s) { s.agents[hashA] = {}; }), "\"phase\":\"active\"}",
                  "\"phase\":\"waiting\"}"),
         false},
        {"no requests", replaced(base, "\"requests\":{},", ""), false},
        {"no discardingLine", replaced(base, "\"discardingLine\":false,", ""), false},
        {"schema as text", replaced(base, "\"schemaVersion\":1", "\"schemaVersion\":\"1\""), false},
        {"schema as 1.0", replaced(base, "\"schemaVersion\":1", "\"schemaVersion\":1.0"), true},
        {"schema as 1.5", replaced(base, "\"schemaVersion\":1", "\"schemaVersion\":1.5"), false},
        {"required null", replaced(base, "\"capturedAt\":1800000000", "\"capturedAt\":null"), false},
        {"optional null", replaced(base, "\"weightedTokens\":0", "\"weightedTokens\":null,\"tokenAt\":null"), true},
        {"weighted as text", replaced(base, "\"weightedTokens\":0", "\"weightedTokens\":\"0\""), false},
        {"unknown key", replaced(base, "{\"agents\"", "{\"later\":[1,2],\"agents\""), true},
        {"not an object", "[" + base + "]", false},
        {"truncated", base.substr(0, base.size() - 1), false},
    };
    TemporaryFolder folder;
    // Every case overwrites this one file, named after the valid snapshot's session hash.
    const std::string path = folder.file(validSnapshot().sessionHash + ".json");
    for (const Case &c : cases) {
        writeFile(path, c.text);
        // Only whether a snapshot comes back is checked here, not its contents.
        EXPECT_EQ(ClaudeActivityFiles::read(path).has_value(), c.valid) << c.name;
    }
}

TEST(ClaudeActivityFilesTest, ReadsOnlyBoundedRegularFiles)
{
    TemporaryFolder folder;
    const std::string json = encoded(validSnapshot());
    const std::string path = folder.file("snapshot.json");

    // Trailing blanks pad the file to exactly maximumFileSize, and the JSON still parses.
    writeFile(path, json + std::string(ClaudeActivitySnapshot::maximumFileSize - json.size(), ' '));
    EXPECT_TRUE(ClaudeActivityFiles::read(path)) << "exactly 128 KiB";
    // One byte over the size is refused, whatever the content.
    writeFile(path, json + std::string(ClaudeActivitySnapshot::maximumFileSize + 1 - json.size(), ' '));
    EXPECT_FALSE(ClaudeActivityFiles::read(path)) << "one byte more";
    writeFile(path, "");
    EXPECT_FALSE(ClaudeActivityFiles::read(path)) << "empty";

    const std::string target = folder.file("target.json");
    writeFile(target, json);
    ::symlink(target.c_str(), folder.file("link.json").c_str());
    EXPECT_TRUE(ClaudeActivityFiles::read(target));
    EXPECT_FALSE(ClaudeActivityFiles::read(folder.file("link.json"))) << "symbolic link";
    EXPECT_FALSE(ClaudeActivityFiles::regularFile(folder.file("link.json")));
    ::mkdir(folder.file("folder.json").c_str(), 0700);
    EXPECT_FALSE(ClaudeActivityFiles::read(folder.file("folder.json")));
    ::mkfifo(folder.file("fifo.json").c_str(), 0600);
    // A directory, a FIFO and a missing path all give no value.
    EXPECT_FALSE(ClaudeActivityFiles::read(folder.file("fifo.json"))) << "a FIFO is refused, not waited on";
    EXPECT_FALSE(ClaudeActivityFiles::read(folder.file("missing.json")));

    // The boundedRead limit is inclusive: a limit equal to the file size returns the bytes, and
    // one byte less returns nothing.
    EXPECT_EQ(ClaudeActivityFiles::boundedRead(target, json.size()), json);
    EXPECT_FALSE(ClaudeActivityFiles::boundedRead(target, json.size() - 1));
}

TEST(ClaudeActivityFilesTest, AtomicWriteLeavesNoTemporaryFile)
{
    TemporaryFolder folder;
    const std::string target = folder.file("settings.json");
    writeFile(target, "old");
    // The old file was made with default permissions, and after the write it has 0600.
    ClaudeActivityFiles::atomicWrite("new", target);
    EXPECT_EQ(readFile(target), "new");
    EXPECT_EQ(permissionsOf(target), 0600u);
    // Only the target is left in the folder, with no temporary file beside it.
    EXPECT_EQ(entriesOf(folder.path()), std::set<std::string> {"settings.json"});

    // A rename onto a non-empty folder fails: the folder stays and nothing is left behind.
    const std::string blocked = folder.file("blocked");
    ::mkdir(blocked.c_str(), 0700);
    writeFile(blocked + "/inside", "kept");
    // The target is a non-empty directory, so the final rename fails and a std::system_error is
    // thrown.
    EXPECT_THROW(ClaudeActivityFiles::atomicWrite("new", blocked), std::system_error);
    EXPECT_EQ(entriesOf(folder.path()), (std::set<std::string> {"blocked", "settings.json"}));
    EXPECT_EQ(readFile(blocked + "/inside"), "kept");
}

TEST(ClaudeActivityFilesTest, LockRefusesLinksAndRunsNothingWithoutTheLock)
{
    TemporaryFolder folder;
    bool ran = false;
    const auto body = [&] { ran = true; };

    const std::string created = folder.file("a/b/activity");
    // withLock creates the missing folders a, a/b and a/b/activity with mode 0700, and creates the
    // lock file session.lock inside with 0600, before it runs the body.
    ClaudeActivityFiles::withLock(created, "session", body);
    EXPECT_TRUE(ran);
    EXPECT_EQ(permissionsOf(folder.file("a")), 0700u);
    EXPECT_EQ(permissionsOf(created), 0700u);
    EXPECT_EQ(permissionsOf(created + "/session.lock"), 0600u);

    const std::string linkedFolder = folder.file("linked");
    ::symlink(created.c_str(), linkedFolder.c_str());
    const std::string realFolder = folder.file("real");
    ::mkdir(realFolder.c_str(), 0700);
    ::symlink(folder.file("elsewhere.lock").c_str(), (realFolder + "/linked.lock").c_str());
    ::mkdir((realFolder + "/folder.lock").c_str(), 0700);
    ::mkfifo((realFolder + "/fifo.lock").c_str(), 0600);
    // The refusals are: a folder reached through a link, a lock path that is a link, a lock path
    // that is a folder, and a lock path that is a FIFO.
    const std::pair<std::string, std::string> refused[] = {
        {linkedFolder, "session"},
        {realFolder, "linked"},
        {realFolder, "folder"},
        {realFolder, "fifo"},
    };
    for (const auto &[directory, name] : refused) {
        ran = false;
        // Each refusal throws a std::system_error before the body runs.
        EXPECT_THROW(ClaudeActivityFiles::withLock(directory, name, body), std::system_error) << directory << name;
        EXPECT_FALSE(ran) << directory << " " << name;
    }
    // The linked lock's target was never created, so the lock did not follow the link.
    EXPECT_FALSE(PrivateFile::exists(folder.file("elsewhere.lock")));
}

TEST(ClaudeActivityFilesTest, LockExcludesOtherDescriptorsAndThreads)
{
    TemporaryFolder folder;
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool release = false;
    std::vector<std::string> order;

    // The first thread holds the lock and waits inside the body until release is set.
    std::thread first([&] {
        ClaudeActivityFiles::withLock(folder.path(), "session", [&] {
            std::unique_lock lock(mutex);
            order.push_back("first in");
            holding = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
            order.push_back("first out");
        });
    });
    {
        std::unique_lock lock(mutex);
        // The main thread waits until the first is inside its body before probing the lock.
        changed.wait(lock, [&] { return holding; });
    }
    // While the first holds it, another description of the same file cannot have it.
    const PrivateFile::Descriptor other = PrivateFile::openLockFile(folder.file("session.lock"));
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    // A lock attempt through a separately opened description of session.lock, in the same process,
    // is refused while the first thread holds the lock.
    EXPECT_EQ(::fcntl(other.get(), F_OFD_SETLK, &probe), -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EACCES);

    // The second thread starts while the first still holds the lock, so its body has to wait for
    // the release.
    std::thread second([&] {
        ClaudeActivityFiles::withLock(folder.path(), "session", [&] {
            std::lock_guard lock(mutex);
            order.push_back("second");
        });
    });
    {
        std::lock_guard lock(mutex);
        release = true;
        changed.notify_all();
    }
    first.join();
    second.join();
    // The second body runs only after the first leaves its body.
    EXPECT_EQ(order, (std::vector<std::string> {"first in", "first out", "second"}));
    EXPECT_EQ(::fcntl(other.get(), F_OFD_SETLK, &probe), 0) << "released after the bodies";
}

TEST(ClaudeActivityFilesTest, ClaudeExecutablePaths)
{
    // A path counts when its last name is exactly claude, or when it is a three-part numeric
    // version whose parent is claude-code or whose last two folders are claude and versions in
    // either order. Scripts, node, other names, two- or four-part versions, an empty part, a v
    // prefix, the name Claude with a capital C and the empty path do not count.
    const std::pair<const char *, bool> cases[] = {
        {"/usr/local/bin/claude", true},
        {"claude", true},
        {"/home/u/.npm/claude-code/1.0.3", true},
        {"/home/u/.local/share/claude/versions/2.1.0", true},
        {"/home/u/.local/share/versions/claude/10.20.30", true},
        {"/home/u/claude-code/cli.js", false},
        {"/usr/bin/node", false},
        {"/home/u/claude/node", false},
        {"/home/u/claude/bin/2.1.0", false},
        {"/home/u/claude-code/1.0", false},
        {"/home/u/claude-code/1.0.3.4", false},
        {"/home/u/claude-code/1..3", false},
        {"/home/u/claude-code/v1.0.3", false},
        {"/usr/bin/claude-desktop", false},
        {"/usr/bin/Claude", false},
        {"", false},
    };
    for (const auto &[path, expected] : cases)
        EXPECT_EQ(ClaudeActivityFiles::isClaudeExecutablePath(path), expected) << path;
}

TEST(ClaudeActivityFilesTest, OwnerIsFoundWithinSixteenAncestors)
{
    // A chain 100 -> 101 -> ... with Claude Code `depth` levels above the start.
    const auto ownerAt = [](int depth, bool failingStatus = false) {
        ClaudeActivityFiles::ProcessTable table;
        table.bootTime = 1'800'000'000.0;
        // Each pid's parent is pid + 1, and its start value is pid * 100 + 25.
        table.status = [=](pid_t pid) -> std::optional<ProcessInfo::Status> {
            if (failingStatus && pid == 100 + depth - 1)
                return std::nullopt;
            return ProcessInfo::Status {pid + 1, static_cast<unsigned long long>(pid) * 100 + 25};
        };
        table.executablePath = [=](pid_t pid) -> std::optional<std::string> {
            if (pid == 100 + depth - 1)
                return "/opt/claude/versions/2.0.14";
            if (pid == 102)
                return std::nullopt; // another user's process
            return "/bin/sh";
        };
        return ClaudeActivityFiles::ancestorClaudeOwner(100, table);
    };
    // At depth 1 the start process 100 is itself Claude Code. Its start value, 10025, becomes
    // bootTime + 100.25 seconds.
    const auto parent = ownerAt(1);
    ASSERT_TRUE(parent);
    EXPECT_EQ(parent->pid, 100);
    EXPECT_DOUBLE_EQ(parent->startedAt, 1'800'000'000.0 + 100.25);
    // Processes 100 to 115 make sixteen checked, so Claude Code at 116 is not found.
    EXPECT_EQ(ownerAt(16)->pid, 115);
    EXPECT_FALSE(ownerAt(17));
    // At depth 5 the status of pid 104, the Claude Code process itself, fails, and that gives no
    // owner.
    EXPECT_FALSE(ownerAt(5, true)) << "the table could not be read";

    ClaudeActivityFiles::ProcessTable init;
    init.status = [](pid_t) { return ProcessInfo::Status {1, 0}; };
    init.executablePath = [](pid_t) { return std::string("/sbin/init"); };
    // Process 1 reports itself as its own parent.
    EXPECT_FALSE(ClaudeActivityFiles::ancestorClaudeOwner(1, init)) << "the walk ends at process 1";
}
