#include "platform/ChildProcess.h"

#include <QList>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

constexpr int chunkSize = 8192;

// Keeps the pipe ends clear of 0, 1 and 2, so that wiring the child's
// standard streams with dup2 can never overwrite one end with another.
int aboveStandardStreams(int descriptor)
{
    if (descriptor < 0 || descriptor > 2)
        return descriptor;
    const int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    ::close(descriptor);
    return moved;
}

bool makePipe(int ends[2])
{
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    ends[0] = aboveStandardStreams(ends[0]);
    ends[1] = aboveStandardStreams(ends[1]);
    if (ends[0] < 0 || ends[1] < 0) {
        const int saved = errno;
        if (ends[0] >= 0)
            ::close(ends[0]);
        if (ends[1] >= 0)
            ::close(ends[1]);
        errno = saved;
        return false;
    }
    return true;
}

void closeQuietly(int &descriptor)
{
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
}

bool isExecutableFile(const QByteArray &path)
{
    struct stat info = {};
    return ::stat(path.constData(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.constData(), X_OK) == 0;
}

QList<QByteArray> editedEnvironment(const ChildProcess::Options &options)
{
    QList<QByteArray> entries;
    for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        entries.append(QByteArray(*entry));
    for (const auto &[name, value] : options.environmentEdits) {
        const QByteArray prefix = name.toLocal8Bit() + '=';
        entries.removeIf([&prefix](const QByteArray &entry) { return entry.startsWith(prefix); });
        if (value)
            entries.append(prefix + value->toLocal8Bit());
    }
    return entries;
}

std::vector<char *> pointers(QList<QByteArray> &entries)
{
    std::vector<char *> result;
    result.reserve(static_cast<size_t>(entries.size()) + 1);
    for (QByteArray &entry : entries)
        result.push_back(entry.data());
    result.push_back(nullptr);
    return result;
}

// Only async-signal-safe calls from here on: the parent may have other threads.
[[noreturn]] void runChild(int input, int output, int error, int errorReport, const char *directory, const char *path,
                           char *const *argv, char *const *envp)
{
    const int targets[3] = {0, 1, 2};
    const int sources[3] = {input, output, error};
    for (int i = 0; i < 3; ++i) {
        if (::dup2(sources[i], targets[i]) < 0)
            goto failed;
    }
    if (directory != nullptr && ::chdir(directory) != 0)
        goto failed;
    {
        struct sigaction standard = {};
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        ::sigaction(SIGPIPE, &standard, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
    }
    // Descriptors that other code opened without O_CLOEXEC must not leak into the tool.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(path, argv, envp);
failed:
    const int code = errno;
    [[maybe_unused]] const ssize_t written = ::write(errorReport, &code, sizeof code);
    ::_exit(127);
}

} // namespace

ChildProcess::~ChildProcess()
{
    stop();
}

std::optional<QString> ChildProcess::findInPath(const QString &name, const QByteArray &pathValue)
{
    if (name.isEmpty())
        return std::nullopt;
    if (name.contains(u'/'))
        return isExecutableFile(name.toLocal8Bit()) ? std::optional<QString>(name) : std::nullopt;
    for (const QByteArray &directory : pathValue.split(':')) {
        if (directory.isEmpty())
            continue;
        const QByteArray candidate = directory + '/' + name.toLocal8Bit();
        if (isExecutableFile(candidate))
            return QString::fromLocal8Bit(candidate);
    }
    return std::nullopt;
}

bool ChildProcess::start(const Options &options)
{
    stop();
    m_pid = -1;
    m_exitCode.reset();
    m_signal.reset();
    m_reaped = false;
    m_startError = 0;

    QString executable = options.executable;
    if (options.searchPath && !executable.contains(u'/')) {
        const auto found = findInPath(executable, qgetenv("PATH"));
        if (!found) {
            m_startError = ENOENT;
            return false;
        }
        executable = *found;
    }

    QByteArray path = executable.toLocal8Bit();
    QList<QByteArray> arguments {path};
    for (const QString &argument : options.arguments)
        arguments.append(argument.toLocal8Bit());
    QList<QByteArray> environment = editedEnvironment(options);
    const QByteArray directory = options.workingDirectory.toLocal8Bit();
    std::vector<char *> argv = pointers(arguments);
    std::vector<char *> envp = pointers(environment);

    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    int error[2] = {-1, -1};
    int report[2] = {-1, -1};
    int nullDevice = -1;
    auto fail = [&]() {
        m_startError = errno;
        for (int *ends : {input, output, error, report}) {
            closeQuietly(ends[0]);
            closeQuietly(ends[1]);
        }
        closeQuietly(nullDevice);
        return false;
    };

    nullDevice = aboveStandardStreams(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (nullDevice < 0)
        return fail();
    if ((options.standardInput == Channel::Pipe && !makePipe(input))
        || (options.standardOutput == Channel::Pipe && !makePipe(output))
        || (options.standardError == Channel::Pipe && !makePipe(error)) || !makePipe(report))
        return fail();

    const int childInput = input[0] >= 0 ? input[0] : nullDevice;
    const int childOutput = output[1] >= 0 ? output[1] : nullDevice;
    const int childError = error[1] >= 0 ? error[1] : nullDevice;
    const pid_t pid = ::fork();
    if (pid < 0)
        return fail();
    if (pid == 0)
        runChild(childInput, childOutput, childError, report[1], directory.isEmpty() ? nullptr : directory.constData(),
                 path.constData(), argv.data(), envp.data());

    m_pid = pid;
    closeQuietly(input[0]);
    closeQuietly(output[1]);
    closeQuietly(error[1]);
    closeQuietly(report[1]);
    closeQuietly(nullDevice);
    m_stdin = input[1];
    m_stdout = output[0];
    m_stderr = error[0];
    for (int descriptor : {m_stdout, m_stderr}) {
        if (descriptor >= 0)
            ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    }

    // The report pipe closes on a successful exec; otherwise it carries errno.
    int childErrno = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &childErrno, sizeof childErrno);
    } while (got < 0 && errno == EINTR);
    closeQuietly(report[0]);
    if (got > 0) {
        stop();
        m_startError = childErrno != 0 ? childErrno : ENOEXEC;
        return false;
    }
    return true;
}

bool ChildProcess::reap(int options)
{
    if (m_pid <= 0 || m_reaped)
        return true;
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(m_pid, &status, options);
    } while (result < 0 && errno == EINTR);
    if (result == 0)
        return false;
    m_reaped = true;
    if (result == m_pid) {
        if (WIFEXITED(status))
            m_exitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            m_signal = WTERMSIG(status);
    }
    return true;
}

bool ChildProcess::isRunning()
{
    return m_pid > 0 && !reap(WNOHANG);
}

bool ChildProcess::writeStandardInput(const QByteArray &bytes)
{
    if (m_stdin < 0)
        return false;
    // SIGPIPE is held back for this thread during the write, and one it raised
    // is taken off again, so an ended child shows as EPIPE even where nobody
    // set up a process-wide handler.
    sigset_t pipeSignal;
    sigset_t previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    bool written = true;
    while (left > 0) {
        const ssize_t count = ::write(m_stdin, data, static_cast<size_t>(left));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EPIPE && !sigismember(&previous, SIGPIPE)) {
                const timespec noWait = {0, 0};
                while (::sigtimedwait(&pipeSignal, nullptr, &noWait) == SIGPIPE) { }
            }
            written = false;
            break;
        }
        data += count;
        left -= count;
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written;
}

void ChildProcess::closeStandardInput()
{
    closeQuietly(m_stdin);
}

int ChildProcess::descriptor(Stream stream) const
{
    return stream == Stream::StandardOutput ? m_stdout : m_stderr;
}

void ChildProcess::closeStream(Stream stream)
{
    closeQuietly(stream == Stream::StandardOutput ? m_stdout : m_stderr);
}

ChildProcess::ReadResult ChildProcess::read(Stream stream, int maxBytes, int timeoutMs)
{
    ReadResult result;
    const int fd = descriptor(stream);
    if (fd < 0) {
        result.status = ReadStatus::Ended;
        return result;
    }
    pollfd entry = {fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, std::max(timeoutMs, 0));
    if (ready < 0 && errno != EINTR) {
        result.status = ReadStatus::Failed;
        result.error = errno;
        return result;
    }
    if (ready <= 0)
        return result;
    result.bytes.resize(std::max(maxBytes, 1));
    const ssize_t got = ::read(fd, result.bytes.data(), static_cast<size_t>(result.bytes.size()));
    if (got > 0) {
        result.bytes.truncate(got);
        result.status = ReadStatus::Data;
        return result;
    }
    result.bytes.clear();
    if (got == 0) {
        closeStream(stream);
        result.status = ReadStatus::Ended;
    } else if (errno != EINTR && errno != EAGAIN) {
        result.status = ReadStatus::Failed;
        result.error = errno;
    }
    return result;
}

ChildProcess::Collected ChildProcess::collect(Deadline deadline, qsizetype outputCap, qsizetype errorCap)
{
    Collected collected;
    while (isOpen(Stream::StandardOutput) || isOpen(Stream::StandardError)) {
        const auto now = SteadyClock::now();
        if (now >= deadline)
            break;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        const int waitMs = static_cast<int>(std::min<long long>(left, pollIntervalMs));
        pollfd entries[2] = {{m_stdout, POLLIN, 0}, {m_stderr, POLLIN, 0}};
        const int ready = ::poll(entries, 2, waitMs);
        if (ready < 0) {
            // A poll that keeps failing must not spin until the deadline.
            if (errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
            continue;
        }
        const Stream streams[2] = {Stream::StandardOutput, Stream::StandardError};
        QByteArray *targets[2] = {&collected.standardOutput, &collected.standardError};
        const qsizetype caps[2] = {outputCap, errorCap};
        for (int i = 0; i < 2; ++i) {
            if (entries[i].fd < 0 || entries[i].revents == 0)
                continue;
            const ReadResult got = read(streams[i], chunkSize, 0);
            if (got.status == ReadStatus::Failed)
                closeStream(streams[i]);
            targets[i]->append(got.bytes);
            if (targets[i]->size() > caps[i]) {
                collected.capExceeded = true;
                break;
            }
        }
        if (collected.capExceeded)
            break;
    }
    collected.outputEnded = !isOpen(Stream::StandardOutput);
    collected.errorEnded = !isOpen(Stream::StandardError);
    collected.timedOut = !collected.capExceeded && !(collected.outputEnded && collected.errorEnded);
    return collected;
}

void ChildProcess::stop(std::chrono::milliseconds grace)
{
    closeStandardInput();
    if (m_pid > 0 && !m_reaped) {
        if (isRunning()) {
            ::kill(m_pid, SIGTERM);
            const auto until = SteadyClock::now() + grace;
            while (isRunning() && SteadyClock::now() < until)
                ::usleep(10000);
            if (isRunning())
                ::kill(m_pid, SIGKILL);
        }
        reap(0);
    }
    closeQuietly(m_stdout);
    closeQuietly(m_stderr);
}
