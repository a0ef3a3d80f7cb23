/*
 * Exercises PrivateFile's capped reading, folder creation, listing and atomic replacement against
 * real files in a temporary folder. Small helpers turn a QString into local file-name bytes, write
 * fixtures and read a mode. Another helper turns a thrown std::system_error into its error number,
 * so that refusals can be compared with errno values.
 */
#include "platform/hook/PrivateFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string native(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// gtest's ASSERT_TRUE works only in functions returning void. A failed open returns from this
// helper alone, and the calling test goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Gives the code of a thrown std::system_error, or 0 when the operation returns normally. Other
// exception types pass through to the test.
int errorOf(const std::function<void()> &operation)
{
    try {
        operation();
    } catch (const std::system_error &error) {
        return error.code().value();
    }
    return 0;
}

// Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
// bits, so a folder can compare equal to 0700.
mode_t permissions(const QString &path)
{
    struct stat status = {};
    ::stat(QFile::encodeName(path).constData(), &status);
    return status.st_mode & 07777;
}

} // namespace

TEST(PrivateFileTest, ReadsOnlyRegularFilesUpToTheirCap)
{
    QTemporaryDir temp;
    writeFile(temp.filePath("file"), "12345");
    ASSERT_TRUE(QFile::link(temp.filePath("file"), temp.filePath("link")));
    ASSERT_TRUE(QDir(temp.path()).mkdir("folder"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(temp.filePath("fifo")).constData(), 0600), 0);
    // A 5-byte file read with a cap of 4 gives nothing, not its first 4 bytes. A link is read only
    // under LastLink::follow. Folders, FIFOs and missing paths give nothing.
    const struct
    {
        const char *name;
        size_t limit;
        PrivateFile::LastLink last;
        std::optional<std::string> expected;
    } cases[] = {
        {"file", 5, PrivateFile::LastLink::refuse, "12345"},
        {"file", 4, PrivateFile::LastLink::refuse, std::nullopt},
        {"link", 5, PrivateFile::LastLink::refuse, std::nullopt},
        {"link", 5, PrivateFile::LastLink::follow, "12345"},
        {"folder", 5, PrivateFile::LastLink::refuse, std::nullopt},
        {"fifo", 5, PrivateFile::LastLink::refuse, std::nullopt}, // refused at once, never waited on
        {"missing", 5, PrivateFile::LastLink::refuse, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PrivateFile::readCapped(native(temp.filePath(c.name)), c.limit, c.last), c.expected) << c.name;
}

TEST(PrivateFileTest, FoldersFollowLinksAboveButMayRefuseOneAtTheFolder)
{
    QTemporaryDir temp;
    ASSERT_TRUE(QDir(temp.path()).mkdir("real"));
    ASSERT_TRUE(QFile::link(temp.filePath("real"), temp.filePath("data")));
    // Only the last component is subject to refuse. "data" lies above it and is followed, so
    // History and inner are both created inside "real", each with mode 0700.
    PrivateFile::ensureDirectory(native(temp.filePath("data/History/inner")), PrivateFile::LastLink::refuse);
    EXPECT_EQ(permissions(temp.filePath("real/History")), 0700u);
    EXPECT_EQ(permissions(temp.filePath("real/History/inner")), 0700u);
    // With the default, a link at the folder itself is accepted; the same path with refuse fails
    // with ELOOP.
    PrivateFile::ensureDirectory(native(temp.filePath("data")));
    EXPECT_EQ(
        errorOf([&] { PrivateFile::ensureDirectory(native(temp.filePath("data")), PrivateFile::LastLink::refuse); }),
        ELOOP);
    writeFile(temp.filePath("file"), "x");
    EXPECT_EQ(errorOf([&] { PrivateFile::ensureDirectory(native(temp.filePath("file/below"))); }), ENOTDIR);

    // A folder that cannot be listed is an error, not an empty one.
    EXPECT_EQ(errorOf([&] { PrivateFile::listDirectory(native(temp.filePath("missing"))); }), ENOENT);
    EXPECT_EQ(errorOf([&] { PrivateFile::listDirectory(native(temp.filePath("file"))); }), ENOTDIR);
}

TEST(PrivateFileTest, ATemporaryFileIsGoneOnEveryWayOut)
{
    QTemporaryDir temp;
    const std::string target = native(temp.filePath("state.json"));
    writeFile(temp.filePath("state.json"), "old");
    ::chmod(target.c_str(), 0644);
    // With umask 0, the 0600 that follows comes from replaceAtomically itself, and the old file's
    // 0644 is not carried over.
    const mode_t oldMask = ::umask(0);
    PrivateFile::replaceAtomically(target, "new");
    ::umask(oldMask);
    EXPECT_EQ(permissions(temp.filePath("state.json")), 0600u);
    {
        // Dropped without being finished, the temporary file is removed. The listing counts hidden
        // names too and shows only state.json, which still holds "new".
        PrivateFile::TemporaryFile abandoned(target, ".rewrite");
        abandoned.write("half");
    }
    EXPECT_EQ(QDir(temp.path()).entryList(QDir::Files | QDir::Hidden), QStringList {"state.json"});
    QFile file(temp.filePath("state.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "new");
}
