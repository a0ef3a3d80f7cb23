/*
 * Tests the history folder's storage helpers: file names keyed to UTC months, localized error
 * texts, and the folder rules. They also cover appends, atomic replaces and the removal of
 * leftover temporary files. Each test works in its own temporary folder and checks results on
 * disk. It reads file modes through lstat, so a link is examined itself rather than its target.
 */
#include "history/HistoryStorage.h"
#include "platform/SafeFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <new>
#include <sys/stat.h>
#include <system_error>

namespace {

// Returns only the permission bits, including setuid, setgid and sticky, so the results compare
// directly with octal modes such as 0700.
mode_t permissions(const QString &path)
{
    struct stat status;
    // Uses lstat so that a symbolic link reports its own mode and never its target's. A failed
    // call is recorded as a test failure that names the path.
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status.st_mode & 07777;
}

// Reads the whole file. A file that cannot be opened fails the test and yields an empty array.
QByteArray contents(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// Truncates or creates the file with the process's default mode. Tests that need a given mode set
// it with chmod afterwards.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Builds an instant from the storage's own start-of-month plus whole-day, hour and minute offsets.
// Local time never enters into it, so the result is the same under any TZ.
Date utc(int year, int month, int day, int hour = 0, int minute = 0, double second = 0)
{
    return Date(HistoryStorage::firstInstantOfMonth(year, month).secondsSince1970() + (day - 1) * 86400.0
                + hour * 3600.0 + minute * 60.0 + second);
}

} // namespace

TEST(HistoryStorageTest, FileNamesFollowUtcMonths)
{
    // Shanghai is eight hours ahead of UTC. If the names followed local time, the instants below
    // would land in the wrong month.
    qputenv("TZ", "Asia/Shanghai");
    EXPECT_EQ(HistoryStorage::filename(utc(2024, 5, 31, 23, 59, 59.999)), QStringLiteral("usage-2024-05.jsonl"));
    EXPECT_EQ(HistoryStorage::filename(utc(2024, 6, 1)), QStringLiteral("usage-2024-06.jsonl"));
    // 16:00 UTC on 31 May is already midnight of 1 June in Shanghai, yet the May file is still
    // expected.
    EXPECT_EQ(HistoryStorage::filename(utc(2024, 5, 31, 16)), QStringLiteral("usage-2024-05.jsonl"));
    // Parsing a file name gives the first instant of its month, the exact inverse of filename.
    EXPECT_EQ(HistoryStorage::fileMonth(u"usage-2024-05.jsonl"), utc(2024, 5, 1));
    EXPECT_EQ(HistoryStorage::monthStart(utc(2024, 2, 29, 12)), utc(2024, 2, 1));
    EXPECT_EQ(HistoryStorage::monthStart(utc(2024, 3, 1)), utc(2024, 3, 1));
    // The epoch itself is already the start of a month, so monthStart leaves it unchanged.
    EXPECT_EQ(HistoryStorage::monthStart(Date(0)), Date(0));
    // Anchors the helper to a known value: 2024-05-01 00:00:00 UTC is 1714521600 seconds after the
    // epoch.
    EXPECT_EQ(utc(2024, 5, 1).secondsSince1970(), 1714521600.0);

    // Every name here differs from the accepted pattern in one way: a one-digit month, month 13 or
    // 00, year 0000, a capital letter, a wrong extension or separator, or another history file.
    // Others are a hidden rewrite temporary, or full-width digits that are digits to Unicode but
    // not ASCII.
    const char16_t *const refused[]
        = {u"usage-2024-5.jsonl",       u"usage-2024-13.jsonl",  u"usage-2024-00.jsonl",
           u"usage-0000-01.jsonl",      u"Usage-2024-05.jsonl",  u"usage-2024-05.json",
           u"usage-2024_05.jsonl",      u"usage--2024-5.jsonl",  u"latest.json",
           u"reset-history-index.json", u"resets-2024-05.jsonl", u".usage-2024-05.jsonl.0A0B.rewrite",
           u"usage-２０24-05.jsonl"};
    for (const char16_t *name : refused)
        EXPECT_FALSE(HistoryStorage::fileMonth(QStringView(name))) << QString::fromUtf16(name).toStdString();
    // Steps 397.3 days at a time, so successive samples fall on different months and times of day.
    // Each file name must round-trip to its instant's month start.
    for (double seconds = 0; seconds < 253402300800.0; seconds += 86400.0 * 397.3) {
        EXPECT_EQ(HistoryStorage::fileMonth(HistoryStorage::filename(Date(seconds))),
                  HistoryStorage::monthStart(Date(seconds)));
    }
}

// Each error case has a fixed Chinese description that is shown to the user unchanged.
TEST(HistoryStorageTest, ErrorTexts)
{
    EXPECT_EQ(HistoryStorageError(HistoryStorageError::cannotCreateFile).localizedDescription(),
              QStringLiteral("无法创建用量历史文件。"));
    EXPECT_EQ(HistoryStorageError(HistoryStorageError::invalidCheckpoint).localizedDescription(),
              QStringLiteral("历史索引损坏，正在使用有效的记录恢复。"));
    EXPECT_EQ(HistoryStorageError(HistoryStorageError::symbolicLink).localizedDescription(),
              QStringLiteral("历史目录包含外部文件链接，无法安全写入。"));
    EXPECT_EQ(HistoryStorageError(HistoryStorageError::invalidDate).localizedDescription(),
              QStringLiteral("所选历史清理日期无效。"));
}

// failureText turns a system error into a sentence by its errno and ends it with the history
// folder. The path inside the exception's own message is not used. Errors that already carry their
// own text keep it without the folder.
TEST(HistoryStorageTest, FailuresOfTheSystemAreToldInWordsWithTheHistoryFolder)
{
    const QString folder = QStringLiteral("/home/u/.local/share/Kavelin/History");
    const std::string temporary = "write /home/u/.local/share/Kavelin/History/.latest.json.0A0B.tmp";
    // What the history's own writers throw when a file cannot be created.
    const auto creating = [](int systemError) {
        // mapFileErrors runs the callable and lets what it rethrows escape. The lambda captures
        // that exception so the cases below can inspect it.
        try {
            HistoryStorage::mapFileErrors(
                [&] { throw SafeFile::CreateError(systemError, std::generic_category(), "create"); });
        } catch (...) {
            return std::current_exception();
        }
        return std::exception_ptr();
    };
    // Each case pairs an exception with the exact text expected for it. The name labels any
    // failure.
    const struct
    {
        const char *name;
        std::exception_ptr error;
        QString text;
    } cases[] = {
        {"full disk", std::make_exception_ptr(std::system_error(ENOSPC, std::generic_category(), temporary)),
         QStringLiteral("磁盘已满（历史目录 /home/u/.local/share/Kavelin/History）。")},
        {"quota", std::make_exception_ptr(std::system_error(EDQUOT, std::generic_category(), temporary)),
         QStringLiteral("磁盘配额已用完（历史目录 /home/u/.local/share/Kavelin/History）。")},
        {"read-only, creating", creating(EROFS),
         QStringLiteral("无法创建用量历史文件，磁盘为只读（历史目录 /home/u/.local/share/Kavelin/History）。")},
        {"full disk, creating", creating(ENOSPC),
         QStringLiteral("无法创建用量历史文件，磁盘已满（历史目录 /home/u/.local/share/Kavelin/History）。")},
        {"not permitted", std::make_exception_ptr(std::system_error(EPERM, std::system_category(), temporary)),
         QStringLiteral("没有访问权限（历史目录 /home/u/.local/share/Kavelin/History）。")},
        {"rare errno", std::make_exception_ptr(std::system_error(EXDEV, std::generic_category(), temporary)),
         QStringLiteral("文件操作失败，错误码 %1（历史目录 /home/u/.local/share/Kavelin/History）。").arg(EXDEV)},
        {"storage error", std::make_exception_ptr(HistoryStorageError(HistoryStorageError::symbolicLink)),
         QStringLiteral("历史目录包含外部文件链接，无法安全写入。")},
        {"out of memory", std::make_exception_ptr(std::bad_alloc()), QStringLiteral("内存不足。")},
    };
    // Rethrowing each stored exception hands failureText a real std::exception reference of the
    // original dynamic type.
    for (const auto &c : cases) {
        try {
            std::rethrow_exception(c.error);
        } catch (const std::exception &error) {
            // EXDEV has no message of its own, so its case expects the generic text with the
            // numeric code filled in.
            EXPECT_EQ(HistoryStorage::failureText(error, folder), c.text) << c.name;
        }
    }
}

// Checks ensureDirectory and rejectSymbolicLink on folders, links and a plain file.
TEST(HistoryStorageTest, FolderRules)
{
    QTemporaryDir temp;
    const QString nested = temp.filePath(QStringLiteral("a/b/History"));
    HistoryStorage::ensureDirectory(nested);
    // Missing folders are created owner-only, and so are the intermediate parents: a gets 0700 as
    // well.
    EXPECT_EQ(permissions(nested), 0700u);
    EXPECT_EQ(permissions(temp.filePath(QStringLiteral("a"))), 0700u);

    const QString open = temp.filePath(QStringLiteral("open"));
    ASSERT_TRUE(QDir().mkdir(open));
    ::chmod(QFile::encodeName(open).constData(), 0755);
    // An existing folder's mode is left alone. 0755 stays 0755.
    HistoryStorage::ensureDirectory(open);
    EXPECT_EQ(permissions(open), 0755u);

    const QString link = temp.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(nested, link));
    // A link to a real folder is still refused, as a HistoryStorageError rather than a system
    // error.
    EXPECT_THROW(HistoryStorage::ensureDirectory(link), HistoryStorageError);
    const QString dangling = temp.filePath(QStringLiteral("dangling"));
    ASSERT_TRUE(QFile::link(temp.filePath(QStringLiteral("missing")), dangling));
    // A link to nothing is refused too, so the check looks at the link itself and not at what it
    // points to.
    EXPECT_THROW(HistoryStorage::rejectSymbolicLink(dangling), HistoryStorageError);
    // A path that does not exist at all is accepted. Only an existing link is an error.
    EXPECT_NO_THROW(HistoryStorage::rejectSymbolicLink(temp.filePath(QStringLiteral("missing"))));
    EXPECT_NO_THROW(HistoryStorage::rejectSymbolicLink(nested));

    const QString file = temp.filePath(QStringLiteral("file"));
    writeFile(file, "x");
    // A regular file where a folder should be fails with a system error rather than a storage
    // error.
    EXPECT_THROW(HistoryStorage::ensureDirectory(file), std::system_error);
}

// Checks appendLines: new files are private, a torn final line gets its line feed back, existing
// modes stay, and links, folders and missing parents are refused.
TEST(HistoryStorageTest, AppendRestoresTheFinalLineFeedAndCreatesPrivateFiles)
{
    QTemporaryDir temp;
    const QString path = temp.filePath(QStringLiteral("usage-2024-05.jsonl"));
    SafeFile::appendLines(path, {"a\n"});
    // A newly created monthly file is readable and writable by its owner only.
    EXPECT_EQ(permissions(path), 0600u);
    EXPECT_EQ(contents(path), QByteArray("a\n"));
    // Overwrites the file with bytes that lack a final line feed, as a write cut short would leave
    // it.
    writeFile(path, "torn");
    ::chmod(QFile::encodeName(path).constData(), 0644);
    SafeFile::appendLines(path, {"b\n", "c\n"});
    // The missing line feed is added before the new lines, so "torn" stays a line of its own
    // instead of merging with "b".
    EXPECT_EQ(contents(path), QByteArray("torn\nb\nc\n"));
    // Appending to an existing file keeps the mode it already had.
    EXPECT_EQ(permissions(path), 0644u);

    const QString target = temp.filePath(QStringLiteral("target"));
    writeFile(target, "secret");
    const QString link = temp.filePath(QStringLiteral("link.jsonl"));
    ASSERT_TRUE(QFile::link(target, link));
    // Both appending and opening for reading refuse a link, and the target's contents below prove
    // nothing went through it.
    EXPECT_THROW(SafeFile::appendLines(link, {"x\n"}), std::system_error);
    EXPECT_THROW(SafeFile::openForReading(link), std::system_error);
    EXPECT_EQ(contents(target), QByteArray("secret"));

    const QString folder = temp.filePath(QStringLiteral("folder.jsonl"));
    ASSERT_TRUE(QDir().mkdir(folder));
    // A folder under a file name is a system error, not a CreateError. The missing-folder case
    // next is the one that reports a failed creation.
    EXPECT_THROW(SafeFile::appendLines(folder, {"x\n"}), std::system_error);
    EXPECT_THROW(SafeFile::appendLines(temp.filePath(QStringLiteral("missing/x.jsonl")), {"x\n"}),
                 SafeFile::CreateError);
}

// Checks that replaceAtomically swaps in the new contents with mode 0600 and leaves no temporary
// file beside the target.
TEST(HistoryStorageTest, AtomicReplaceLeavesOnlyTheTarget)
{
    QTemporaryDir temp;
    const QString path = temp.filePath(QStringLiteral("latest.json"));
    writeFile(path, "old");
    ::chmod(QFile::encodeName(path).constData(), 0644);
    // The old file was 0644, but the replaced file comes out 0600, unlike an append, which keeps
    // the mode.
    SafeFile::replaceAtomically(path, "new");
    EXPECT_EQ(contents(path), QByteArray("new"));
    EXPECT_EQ(permissions(path), 0600u);
    // QDir::Hidden makes the dot-prefixed temporary names visible, so any leftover would show up
    // in this list.
    EXPECT_EQ(QDir(temp.path()).entryList(QDir::Files | QDir::Hidden), QStringList {QStringLiteral("latest.json")});
}

// Checks which leftover temporaries removeLeftoverTemporaries deletes and which entries it keeps.
TEST(HistoryStorageTest, LeftoverTemporariesAreRemoved)
{
    QTemporaryDir temp;
    const QString uuid = QStringLiteral("6B1F1C8E-3A0B-4C1D-9E2F-0A1B2C3D4E5F");
    // A rewrite and a replace cut short; everything else stays, whatever it looks like.
    writeFile(temp.filePath(".usage-2024-05.jsonl." + uuid + ".rewrite"), "old history");
    writeFile(temp.filePath(".latest.json." + uuid + ".tmp"), "{");
    writeFile(temp.filePath(".reset-history-index.json." + uuid + ".tmp"), "{");
    writeFile(temp.filePath(".deletion-cut-off.json." + uuid + ".tmp"), "{");
    // Kept are an unknown base name, a suffix that is not a full UUID, the same UUID in lower
    // case, and a real monthly file.
    const QStringList kept = {".notes.txt." + uuid + ".tmp", ".usage-2024-05.jsonl.0A.rewrite",
                              ".latest.json." + uuid.toLower() + ".tmp", "usage-2024-05.jsonl"};
    for (const QString &name : kept)
        writeFile(temp.filePath(name), "kept");
    // A folder with a rewrite temporary's name is also kept. Only regular files are removed.
    ASSERT_TRUE(QDir(temp.path()).mkdir(".resets-2024-05.jsonl." + uuid + ".rewrite"));
    HistoryStorage::removeLeftoverTemporaries(temp.path());
    QStringList expected = kept + QStringList {".resets-2024-05.jsonl." + uuid + ".rewrite"};
    expected.sort();
    // The listing is sorted by name and compared with the sorted expectation, so the order in
    // which the directory returns entries does not matter.
    EXPECT_EQ(QDir(temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              expected);
}
