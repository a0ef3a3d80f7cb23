/*
 * Checks the lock that keeps a second instance from running. acquire creates the folder and an
 * instance.lock file with owner-only permissions and holds a record lock until the returned lock
 * is reset. It reports a lock held by another process as heldElsewhere with no error, and leaves
 * an existing folder's mode as it is. Set-up failures come back as errno values. The default
 * folder is under the home's .local/share/Kavelin rather than KAVELIN_DATA_DIR. Record locks don't
 * conflict within one process, so every opposing side here is a forked child.
 */
#include "app/SingleInstanceLock.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Record locks never conflict within one process, so the other side of every
// check is a forked child that only makes plain system calls.
class LockHolder final
{
public:
    // The child takes the lock, reports 'y' or 'n' through the ready pipe, and then blocks on the
    // release pipe. The constructor waits for that report, so the lock is already held, or known
    // to have failed, when it returns.
    explicit LockHolder(const QString &path)
    {
        const QByteArray file = QFile::encodeName(path);
        int ready[2];
        int release[2];
        // If a pipe cannot be made, there is no child and locked() stays false.
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const int descriptor = ::open(file.constData(), O_RDWR | O_CREAT, 0600);
            const char result = descriptor >= 0 && ::lockf(descriptor, F_TLOCK, 0) == 0 ? 'y' : 'n';
            // The child only reports through the pipe; a failed write shows up in the parent as a
            // short read.
            [[maybe_unused]] ssize_t ignored = ::write(ready[1], &result, 1);
            char byte;
            // This read returns only once the parent closes m_release, so the child holds the lock
            // for the holder's whole lifetime.
            ignored = ::read(release[0], &byte, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char result = 'n';
        // A short read, for example from a child that died, leaves 'n', so locked() is false.
        m_locked = ::read(ready[0], &result, 1) == 1 && result == 'y';
        ::close(ready[0]);
    }
    // Closing the release end first unblocks the child's read; waitpid then reaps it, so the lock
    // is gone by the time the destructor returns.
    ~LockHolder()
    {
        if (m_release >= 0)
            ::close(m_release);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }
    bool locked() const { return m_locked; }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_locked = false;
};

// Whether another process would find the file locked.
bool lockedForOthers(const QString &path)
{
    const QByteArray file = QFile::encodeName(path);
    // F_TEST in the child fails only when another process holds the lock. This is why the test
    // process, which may hold the lock itself, cannot check this directly.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int descriptor = ::open(file.constData(), O_RDWR);
        ::_exit(descriptor >= 0 && ::lockf(descriptor, F_TEST, 0) != 0 ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Exit code 1 means locked. An open failure exits 0, and an abnormal exit also reads as not
    // locked.
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

mode_t permissions(const QString &path)
{
    struct stat status = {};
    ::stat(QFile::encodeName(path).constData(), &status);
    // The mask keeps the permission bits, including setuid, setgid and sticky, and drops the
    // file-type bits.
    return status.st_mode & 07777;
}

} // namespace

TEST(SingleInstanceLockTest, HoldsTheLockUntilReleased)
{
    QTemporaryDir temporary;
    const QString folder = temporary.filePath(QStringLiteral("a/b/Kavelin"));
    const QString file = folder + QStringLiteral("/instance.lock");

    auto result = SingleInstanceLock::acquire(folder);
    ASSERT_TRUE(result.lock);
    EXPECT_EQ(result.error, 0);
    // The folders acquire creates along the path get 0700: the intermediate "a" checked here and
    // the final folder below.
    EXPECT_EQ(permissions(temporary.filePath(QStringLiteral("a"))), 0700u);
    EXPECT_EQ(permissions(folder), 0700u);
    EXPECT_EQ(permissions(file), 0600u);
    EXPECT_TRUE(lockedForOthers(file));

    // Resetting the lock releases it at once, as another process sees it.
    result.lock.reset();
    EXPECT_FALSE(lockedForOthers(file));
    // The file stays; a new start simply locks it again.
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_TRUE(SingleInstanceLock::acquire(folder).lock);
}

TEST(SingleInstanceLockTest, AnotherProcessHoldingTheLockGivesNothing)
{
    QTemporaryDir temporary;
    // The child locks the default file name inside the folder passed to acquire below.
    const LockHolder holder(temporary.filePath(QStringLiteral("instance.lock")));
    ASSERT_TRUE(holder.locked());

    const auto result = SingleInstanceLock::acquire(temporary.path());
    // Contention is not an error: error stays 0, which tells it apart from a set-up failure.
    EXPECT_TRUE(result.heldElsewhere());
    EXPECT_EQ(result.error, 0);
}

TEST(SingleInstanceLockTest, ExistingFolderKeepsItsPermissions)
{
    // The folder is widened to 0755 first, so the check shows acquire does not tighten a folder
    // that already exists.
    QTemporaryDir temporary;
    ::chmod(QFile::encodeName(temporary.path()).constData(), 0755);
    EXPECT_TRUE(SingleInstanceLock::acquire(temporary.path()).lock);
    EXPECT_EQ(permissions(temporary.path()), 0755u);
}

TEST(SingleInstanceLockTest, SetUpFailuresAreErrors)
{
    struct Case
    {
        const char *name;
        std::function<void(const QString &folder)> prepare;
        int expectedError;
    } cases[] = {
        {"file in place of the folder",
         [](const QString &folder) {
             QFile file(folder);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         },
         ENOTDIR},
        {"dangling link in place of the folder",
         [](const QString &folder) { ASSERT_TRUE(QFile::link(folder + QStringLiteral("-missing"), folder)); }, ENOTDIR},
        {"link at the lock's name",
         [](const QString &folder) {
             ASSERT_TRUE(QDir().mkpath(folder));
             QFile target(folder + QStringLiteral("/target"));
             ASSERT_TRUE(target.open(QIODevice::WriteOnly));
             ASSERT_TRUE(QFile::link(target.fileName(), folder + QStringLiteral("/instance.lock")));
         },
         ELOOP},
        {"folder at the lock's name",
         [](const QString &folder) { ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/instance.lock"))); }, EISDIR},
    };
    for (const Case &c : cases) {
        QTemporaryDir temporary;
        const QString folder = temporary.filePath(QStringLiteral("Kavelin"));
        c.prepare(folder);
        const auto result = SingleInstanceLock::acquire(folder);
        EXPECT_FALSE(result.lock) << c.name;
        EXPECT_EQ(result.error, c.expectedError) << c.name;
    }
}

TEST(SingleInstanceLockTest, DefaultFolderIgnoresTheDataDirectory)
{
    // The default folder is resolved under this temporary home.
    TestSupport::TemporaryHome home;
    qputenv("KAVELIN_DATA_DIR", home.filePath(QStringLiteral("elsewhere")).toUtf8());
    const auto result = SingleInstanceLock::acquire();
    // The variable is removed straight after acquire so it cannot leak into later tests.
    qunsetenv("KAVELIN_DATA_DIR");

    ASSERT_TRUE(result.lock);
    EXPECT_TRUE(QFile::exists(home.filePath(QStringLiteral(".local/share/Kavelin/instance.lock"))));
    // Nothing is created at KAVELIN_DATA_DIR, which shows the lock does not use the data
    // directory.
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("elsewhere"))));
}
