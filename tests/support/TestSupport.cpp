/*
 * Implements the shared test helpers: build-time paths, scoped environment changes that restore
 * the previous state on destruction, running a program with an adjusted environment and collecting
 * its output, forking to run code as an unprivileged user, and checking whether a process still
 * runs through /proc.
 */
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

QString TestSupport::fakesDirectory()
{
    return QStringLiteral(KAVELIN_TEST_FAKES_DIR);
}

QString TestSupport::dataDirectory()
{
    return QStringLiteral(KAVELIN_TEST_DATA_DIR);
}

QString TestSupport::kavelinBinary()
{
    return QStringLiteral(KAVELIN_TEST_BINARY);
}

TestSupport::TemporaryHome::TemporaryHome()
{
    // Whether each variable was set is kept apart from its value, because an unset variable and
    // one set to empty must be restored differently.
    m_hadHome = qEnvironmentVariableIsSet("HOME");
    m_oldHome = qgetenv("HOME");
    m_hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    m_oldConfig = qgetenv("XDG_CONFIG_HOME");
    m_hadData = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    m_oldData = qgetenv("XDG_DATA_HOME");
    qputenv("HOME", m_dir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral(".config")).toUtf8());
    // The data folder follows the home unless a test says otherwise.
    qunsetenv("XDG_DATA_HOME");
}

TestSupport::TemporaryHome::~TemporaryHome()
{
    if (m_hadHome)
        qputenv("HOME", m_oldHome);
    else
        qunsetenv("HOME");
    if (m_hadConfig)
        qputenv("XDG_CONFIG_HOME", m_oldConfig);
    else
        qunsetenv("XDG_CONFIG_HOME");
    if (m_hadData)
        qputenv("XDG_DATA_HOME", m_oldData);
}

void TestSupport::setChildSignals(QProcess &process, const std::vector<int> &ignored, bool ownProcessGroup)
{
    // The modifier runs in the child after the fork, so `ignored` is captured by value and only
    // the child's signal dispositions change, never the test runner's.
    process.setChildProcessModifier([ignored, ownProcessGroup] {
        if (ownProcessGroup)
            ::setpgid(0, 0);
        for (const int number : {SIGHUP, SIGINT}) {
            struct sigaction action = {};
            action.sa_handler = std::find(ignored.begin(), ignored.end(), number) != ignored.end() ? SIG_IGN : SIG_DFL;
            sigemptyset(&action.sa_mask);
            ::sigaction(number, &action, nullptr);
        }
    });
}

TestSupport::RunResult TestSupport::run(const QString &program, const QStringList &arguments,
                                        const QStringList &environment, const QByteArray &standardInput, int timeoutMs)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &entry : environment) {
        if (entry.startsWith(u'-')) {
            env.remove(entry.mid(1));
            continue;
        }
        // The text after the first '=' is the value, so "A=b=c" sets A to "b=c" and "A=" sets A to
        // empty.
        const qsizetype equals = entry.indexOf(u'=');
        env.insert(entry.left(equals), entry.mid(equals + 1));
    }
    process.setProcessEnvironment(env);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    RunResult result;
    if (!process.waitForStarted(10000))
        return result;
    if (!standardInput.isEmpty())
        process.write(standardInput);
    // Closing the write channel gives the child end-of-file on its input even when nothing was
    // written, so a program reading stdin does not wait forever.
    process.closeWriteChannel();
    // On timeout the child is killed and reported as crashed; its exit code and the output it gave
    // so far are still collected.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        result.crashed = true;
    }
    result.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    result.exitCode = process.exitCode();
    result.crashed = result.crashed || process.exitStatus() == QProcess::CrashExit;
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    return result;
}

// Presence and the old value are captured before the change; m_name keeps the caller's pointer,
// which must outlive this object.
TestSupport::ScopedEnvironment::ScopedEnvironment(const char *name, const std::optional<QByteArray> &value)
    : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
{
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

TestSupport::ScopedEnvironment::~ScopedEnvironment()
{
    if (m_had)
        qputenv(m_name, m_old);
    else
        qunsetenv(m_name);
}

int TestSupport::runUnprivileged(const std::function<int()> &body)
{
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        constexpr uid_t nobody = 65534;
        // Only a root process drops privileges: supplementary groups are cleared and the gid set
        // before the uid, since after setuid it could no longer change them. Any failure exits
        // with 125.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
            ::_exit(125);
        // An exception from body becomes status 127; the parent sees only the low 8 bits, so a
        // body returning 256 reads as 0.
        int status = 126;
        try {
            status = body();
        } catch (...) {
            status = 127;
        }
        std::fflush(nullptr);
        // No destructors or exit handlers of the parent's objects run in the child.
        ::_exit(status);
    }
    int status = 0;
    // waitpid is retried when a signal interrupts it; any other error gives -1, as does a child
    // ended by a signal.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool TestSupport::processIsAlive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // "pid (name) state ...": the name may hold anything, so look after its last ')'.
    const qsizetype afterName = text.lastIndexOf(')');
    // Two bytes past the last ')' is the state letter: "42 (a) b) Z 1" finds the ')' after b and
    // reads 'Z', a zombie, which counts as gone.
    return afterName >= 0 && text.size() > afterName + 2 && text.at(afterName + 2) != 'Z';
}
