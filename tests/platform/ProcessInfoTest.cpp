/*
 * Tests ProcessInfo's parsing of a /proc stat line and its lookups for the running process, and
 * BootTime's per-boot record of the boot instant. The stat cases feed text directly. The other
 * tests read this process's live /proc entries and a record file kept in a scratch folder that is
 * removed afterwards.
 */
#include "platform/hook/ProcessInfo.h"
#include "platform/hook/BootTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

std::string readText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// mkdtemp replaces the trailing XXXXXX with a unique suffix and creates the folder; the destructor
// deletes it with everything inside.
struct ScratchFolder
{
    std::string path;
    ScratchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kavelin-boot-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~ScratchFolder() { std::filesystem::remove_all(path); }
};

} // namespace

TEST(ProcessInfoTest, ReadsTheStatLine)
{
    // These are the stat fields that follow the name, from the state onward. The parent is 77, and
    // the 22nd field, the start time in clock ticks, is 123456.
    const std::string fields = " S 77 88 88 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 123456 1000 1";
    struct Case
    {
        const char *name;
        // A name such as "(a) b) (c)" parses to parent 77 only if the fields are taken after the
        // last closing parenthesis. Splitting at the first one would make "b)" the state.
        std::string text;
        std::optional<pid_t> parent;
        unsigned long long ticks;
    } cases[] = {
        {"plain", "42 (claude)" + fields + "\n", 77, 123456},
        {"parentheses in the name", "42 (a) b) (c)" + fields, 77, 123456},
        {"space in the name", "42 (with space)" + fields, 77, 123456},
        {"too few fields", "42 (short) S 77 88", std::nullopt, 0},
        {"name without parentheses", "42 claude" + fields, std::nullopt, 0},
        {"parent not a number", "42 (x) S parent 88 88 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 123456", std::nullopt,
         0},
        {"empty", "", std::nullopt, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto status = ProcessInfo::parseStat(c.text);
        ASSERT_EQ(status.has_value(), c.parent.has_value()) << c.text;
        if (status) {
            EXPECT_EQ(status->parent, *c.parent);
            EXPECT_EQ(status->startTicks, c.ticks);
        }
    }
}

TEST(ProcessInfoTest, DescribesThisProcess)
{
    const auto own = ProcessInfo::status(::getpid());
    ASSERT_TRUE(own);
    EXPECT_EQ(own->parent, ::getppid());
    EXPECT_EQ(ProcessInfo::executablePath(::getpid()), std::filesystem::canonical("/proc/self/exe").string());
    // Pid 0 and pid -1 name no process, so both lookups come back empty.
    EXPECT_FALSE(ProcessInfo::status(0));
    EXPECT_FALSE(ProcessInfo::executablePath(-1));

    // Started before now and after boot, to the microsecond.
    const double boot = BootTime::current();
    const auto started = ProcessInfo::startTime(::getpid(), boot);
    ASSERT_TRUE(started);
    EXPECT_GE(*started, boot);
    EXPECT_LE(*started, static_cast<double>(::time(nullptr)) + 1);
    EXPECT_EQ(*started, std::round(*started * 1e6) / 1e6);
    // With a boot at 1700000000 s, 250 ticks add 2.5 s, so this arithmetic counts 100 ticks a
    // second.
    EXPECT_EQ(ProcessInfo::startTime(1700000000.0, 250), 1700000002.5);
}

TEST(ProcessInfoTest, BootTimeRecordOutlivesClockSteps)
{
    ScratchFolder folder;
    const std::string record = folder.path + "/boot-time";
    // boot_id holds a 36-character id followed by a line feed; taking 36 characters drops the line
    // feed.
    const std::string bootId = readText("/proc/sys/kernel/random/boot_id").substr(0, 36);

    // Without leave to write, nothing is written.
    EXPECT_EQ(BootTime::stable(record, false), BootTime::current());
    EXPECT_FALSE(std::filesystem::exists(record));

    // The first value of a boot is recorded and then kept, as if the clock had
    // been stepped since it was taken.
    const double first = BootTime::stable(record, true);
    EXPECT_EQ(BootTime::parseRecord(readText(record), bootId), first);
    // From here stable() returns the recorded first - 3600 rather than a fresh reading, whether or
    // not it may write.
    std::ofstream(record, std::ios::trunc) << BootTime::recordText(bootId, first - 3600);
    EXPECT_EQ(BootTime::stable(record, true), first - 3600);
    EXPECT_EQ(BootTime::stable(record, false), first - 3600);

    // A record of another boot, or a damaged one, is replaced.
    for (const std::string &stale : {BootTime::recordText("00000000-0000-0000-0000-000000000000", first - 99),
                                     std::string("garbage"), bootId + " -5\n"}) {
        // The stale forms are a record under a different boot id, text that is no record, and this
        // boot's id with a negative value. Each reads as invalid and is rewritten with current().
        std::ofstream(record, std::ios::trunc) << stale;
        EXPECT_EQ(BootTime::stable(record, true), BootTime::current()) << stale;
        EXPECT_EQ(BootTime::parseRecord(readText(record), bootId), BootTime::current()) << stale;
    }
    // After several rewrites the folder holds exactly one entry, so each replacement leaves only
    // the record itself.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path), {}), 1) << "no temporary file left";
}
