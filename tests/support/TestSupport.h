#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <optional>
#include <vector>

class QProcess;

// Helpers shared by the tests: a temporary home, the fakes, and running the
// built `kavelin` binary.
namespace TestSupport {

QString fakesDirectory();
QString dataDirectory();
QString kavelinBinary();

// A temporary home: HOME points at it for the life of the object, and
// XDG_CONFIG_HOME at a folder inside it, so settings never touch the real ones.
class TemporaryHome final
{
public:
    TemporaryHome();
    ~TemporaryHome();
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &relative) const { return m_dir.filePath(relative); }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldHome;
    QByteArray m_oldConfig;
    QByteArray m_oldData;
    bool m_hadHome = false;
    bool m_hadConfig = false;
    bool m_hadData = false;
};

struct RunResult
{
    int exitCode = -1;
    bool crashed = false;
    QByteArray standardOutput;
    QByteArray standardError;
    double seconds = 0.0;
};

// Has `process` start its child with SIGHUP and SIGINT at their default
// actions, whatever this test runner inherited (a runner started by a script
// may have them ignored), but for the ones in `ignored`; with
// `ownProcessGroup`, in a process group of its own, so that it can be sent
// what a terminal sends its foreground group.
void setChildSignals(QProcess &process, const std::vector<int> &ignored = {}, bool ownProcessGroup = false);

// Runs a program to its end (at most `timeoutMs`) with the current
// environment plus `environment` ("NAME=value" entries; "NAME=" removes nothing,
// "-NAME" removes the variable).
RunResult run(const QString &program, const QStringList &arguments, const QStringList &environment = {},
              const QByteArray &standardInput = {}, int timeoutMs = 60000);

} // namespace TestSupport

namespace TestSupport {
// While one of these lives, Qt warnings are allowed; elsewhere a Qt warning
// fails the running test.
class AllowQtWarnings final
{
public:
    AllowQtWarnings();
    ~AllowQtWarnings();
};
} // namespace TestSupport

namespace TestSupport {
// Sets (or with no value removes) an environment variable for one scope.
class ScopedEnvironment final
{
public:
    ScopedEnvironment(const char *name, const std::optional<QByteArray> &value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};
} // namespace TestSupport

namespace TestSupport {
// Makes `locale` the default locale, which widgets made afterwards take, for one scope.
class ScopedDefaultLocale final
{
public:
    explicit ScopedDefaultLocale(const QLocale &locale) { QLocale::setDefault(locale); }
    ~ScopedDefaultLocale() { QLocale::setDefault(m_before); }
    ScopedDefaultLocale(const ScopedDefaultLocale &) = delete;
    ScopedDefaultLocale &operator=(const ScopedDefaultLocale &) = delete;

private:
    QLocale m_before;
};
} // namespace TestSupport

namespace TestSupport {
// Runs the event loop until `done` holds, at most `milliseconds`; the result of the last check.
template<typename Predicate> bool processEventsUntil(Predicate done, int milliseconds = 20000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Counts the events of one type that an object receives while this lives.
class EventCounter final : public QObject
{
public:
    EventCounter(QObject *watched, QEvent::Type type) : m_type(type) { watched->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == m_type)
            ++count;
        return false;
    }

private:
    QEvent::Type m_type;
};

// Runs `body` in a forked child as an ordinary user and gives its exit status
// (-1 when the child could not be made or did not exit). Running as root,
// permissions take nothing away, so the child becomes "nobody" first: the
// paths it needs must then be reachable by anyone.
int runUnprivileged(const std::function<int()> &body);

// Whether the process runs: one that has ended counts as gone even while it
// waits as a zombie for a parent that does not reap orphans.
bool processIsAlive(qint64 pid);
} // namespace TestSupport
