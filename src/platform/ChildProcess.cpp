/*
 * Starts a tool with fork and execve in a process group of its own, wiring its standard streams to
 * pipes or to /dev/null, and learns of a failed exec through a close-on-exec report pipe. Reads
 * poll the stream together with a pidfd that signals the child's exit and the cancellation
 * eventfd, so a wait ends on data, exit or cancel alike. collect() repeats waitForStreams() and
 * read() under a deadline and byte caps. stop() sends SIGTERM and then SIGKILL to the whole group
 * and reaps the child only once no living member is left. start() and the destructor call stop()
 * first, so one object has at most one child.
 */
#include "platform/ChildProcess.h"

#include "platform/Cancellation.h"

#include <QList>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

// collect() checks the caps after each chunk, so a collected stream can pass its cap by at most
// one chunk before collection stops.
constexpr int chunkSize = 8192;

// Keeps the pipe ends clear of 0, 1 and 2, so that wiring the child's
// standard streams with dup2 can never overwrite one end with another.
int aboveStandardStreams(int descriptor)
{
    if (descriptor < 0 || descriptor > 2)
        return descriptor;
    // F_DUPFD_CLOEXEC gives the lowest free descriptor of 3 or more and keeps close-on-exec; the
    // low original is closed either way, and a failed dup returns -1 for the caller to check.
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
        // errno from the failed call is kept across the closes, so fail() in start() records the
        // real cause.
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

// Setting the descriptor to -1 turns a second call into a no-op, which lets start(), stop() and
// the destructor close the same fields without tracking what is already closed.
void closeQuietly(int &descriptor)
{
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
}

// A year: as good as no deadline, and far from what the clock can hold.
constexpr double longestSpanSeconds = 365.0 * 86400;

// Whether any process of the group still runs. Zombies do not count: where
// nobody reaps orphans they would keep the group alive for ever.
bool groupHasLivingMembers(pid_t group)
{
    // Signal 0 only checks existence; ESRCH means nothing at all is left in the group, zombies
    // included, so the /proc scan is not needed.
    if (::kill(-group, 0) != 0 && errno == ESRCH)
        return false;
    DIR *proc = ::opendir("/proc");
    // Without /proc the group cannot be examined, so it counts as living and stop() waits out its
    // spans.
    if (!proc)
        return true;
    bool living = false;
    while (!living) {
        const dirent *entry = ::readdir(proc);
        if (!entry)
            break;
        // Only entries named by a process id, which begin with a digit from 1 to 9, are looked at.
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        char path[sizeof entry->d_name + 16];
        std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
        const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
        if (descriptor < 0)
            continue;
        char text[512];
        // At most 511 bytes are read, leaving room for the terminator; the fields wanted all sit
        // near the start of the line.
        const ssize_t length = ::read(descriptor, text, sizeof text - 1);
        ::close(descriptor);
        if (length <= 0)
            continue;
        text[length] = '\0';
        // "pid (name) state ppid pgrp ...": the name may hold anything, so read after its last ')'.
        const char *afterName = std::strrchr(text, ')');
        char state = 0;
        long parent = 0;
        long processGroup = 0;
        // Example: for "42 (a) b) S 1 42 ..." the scan starts after the last ')' and reads state
        // S, parent 1 and group 42; a line that does not parse is skipped, and states Z and X do
        // not count as living.
        if (afterName && std::sscanf(afterName + 1, " %c %ld %ld", &state, &parent, &processGroup) == 3)
            living = processGroup == group && state != 'Z' && state != 'X';
    }
    ::closedir(proc);
    return living;
}

// Signals the child's process group, or the child alone should the group not exist.
void signalGroup(pid_t group, int signal)
{
    // When no process carries the group id yet, or any more, the child's own id is tried instead.
    if (::kill(-group, signal) != 0)
        ::kill(group, signal);
}

bool isCancelled(const Cancellation *cancellation)
{
    // Without a cancellation object the work cannot be cancelled.
    return cancellation && cancellation->isCancelled();
}

int cancellationDescriptor(const Cancellation *cancellation)
{
    // -1 makes poll ignore that entry.
    return cancellation ? cancellation->descriptor() : -1;
}

// Copies the parent's environment, then applies each edit in turn: every entry starting with NAME=
// is removed, and a present value appends NAME=value, while an empty value leaves the name unset.
// Example: the edit LANG to C over "LANG=en" ends with "LANG=C" at the end of the list.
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

// Pointers into the byte arrays plus the null that closes an execve list; they stay valid only
// while `entries` lives unchanged, which start() keeps past the fork.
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
    // A group of its own, so that ending the group also ends what the tool starts.
    ::setpgid(0, 0);
    const int targets[3] = {0, 1, 2};
    const int sources[3] = {input, output, error};
    // dup2 clears close-on-exec on the copy, so the three streams survive exec while every pipe
    // end, all above 2, still closes.
    for (int i = 0; i < 3; ++i) {
        if (::dup2(sources[i], targets[i]) < 0)
            goto failed;
    }
    // A failed dup2 or chdir is reported through the report pipe like a failed exec.
    if (directory != nullptr && ::chdir(directory) != 0)
        goto failed;
    {
        // An ignored SIGPIPE and the blocked signal mask both survive exec; resetting them gives
        // the tool the default behaviour.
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
    // The errno of the failed step reaches the parent through the report pipe; _exit skips the
    // atexit handlers and stdio buffers copied from the parent.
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
    // A name holding a slash is checked as a path and never searched.
    if (name.contains(u'/'))
        return isExecutableFile(name) ? std::optional<QString>(name) : std::nullopt;
    for (const QByteArray &directory : pathValue.split(':')) {
        // Empty PATH entries are skipped rather than taken as the current directory.
        if (directory.isEmpty())
            continue;
        // Example: PATH "/usr/bin::/bin" with name "ls" tries /usr/bin/ls, then /bin/ls, and
        // returns the first executable regular file.
        const QString candidate = QString::fromLocal8Bit(directory + '/' + name.toLocal8Bit());
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

bool ChildProcess::isExecutableFile(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QByteArray native = path.toLocal8Bit();
    struct stat info = {};
    // Directories fail the S_ISREG test even when they carry the execute bit.
    return ::stat(native.constData(), &info) == 0 && S_ISREG(info.st_mode) && ::access(native.constData(), X_OK) == 0;
}

ChildProcess::Deadline ChildProcess::deadlineAfter(double seconds)
{
    // Zero, negative values and NaN all fail this test, since NaN compares false, and give a
    // deadline that has already passed.
    if (!(seconds > 0.0))
        return SteadyClock::now();
    // Example: 1e30 seconds becomes one year from now, so the cast to the clock's duration cannot
    // overflow.
    const double bounded = std::min(seconds, longestSpanSeconds);
    return SteadyClock::now()
        + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(bounded));
}

bool ChildProcess::isCancelled() const
{
    return ::isCancelled(m_cancellation);
}

bool ChildProcess::start(const Options &options)
{
    // Ends any earlier child and closes its descriptors before the fields are reset for the new
    // one.
    stop();
    m_pid = -1;
    m_exitCode.reset();
    m_signal.reset();
    m_reaped = false;
    m_exited = false;
    m_startError = 0;
    m_cancellation = options.cancellation;
    // A cancelled start forks nothing and reports ECANCELED.
    if (isCancelled()) {
        m_startError = ECANCELED;
        return false;
    }

    QString executable = options.executable;
    // With searchPath off, or a name holding a slash, the executable goes to execve as given.
    if (options.searchPath && !executable.contains(u'/')) {
        const auto found = findInPath(executable, qgetenv("PATH"));
        if (!found) {
            m_startError = ENOENT;
            return false;
        }
        executable = *found;
    }

    QByteArray path = executable.toLocal8Bit();
    // The resolved path becomes argv[0].
    QList<QByteArray> arguments {path};
    for (const QString &argument : options.arguments)
        arguments.append(argument.toLocal8Bit());
    QList<QByteArray> environment = editedEnvironment(options);
    const QByteArray directory = options.workingDirectory.toLocal8Bit();
    // Every byte array and pointer vector is built before fork, since the child may make only
    // async-signal-safe calls and must not allocate.
    std::vector<char *> argv = pointers(arguments);
    std::vector<char *> envp = pointers(environment);

    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    int error[2] = {-1, -1};
    int report[2] = {-1, -1};
    int nullDevice = -1;
    // Records errno before anything else, closes every end that exists, and returns false.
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
    // Streams not set to Pipe get /dev/null; the report pipe is always made, and the first failure
    // stops the chain.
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
    // Set from both sides, so the group exists whichever runs first.
    ::setpgid(pid, pid);
    // The pidfd polls readable once the child exits; on failure it is -1, and poll then ignores
    // the entry so waits rely on their timeouts.
    m_exitDescriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // The parent drops the child's ends: while it still held a write end, reading that pipe could
    // never see end-of-file, and the report read below would block.
    closeQuietly(input[0]);
    closeQuietly(output[1]);
    closeQuietly(error[1]);
    closeQuietly(report[1]);
    closeQuietly(nullDevice);
    m_stdin = input[1];
    m_stdout = output[0];
    m_stderr = error[0];
    // Only the read ends become non-blocking; the stdin write end stays blocking, so
    // writeStandardInput() waits until the child takes the bytes.
    for (int descriptor : {m_stdout, m_stderr}) {
        if (descriptor >= 0)
            ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    }

    // The report pipe closes on a successful exec; otherwise it carries errno.
    int childErrno = 0;
    ssize_t got;
    do {
        // Blocks until the child's exec closes its end, which reads as 0, or until the child
        // writes its errno.
        got = ::read(report[0], &childErrno, sizeof childErrno);
    } while (got < 0 && errno == EINTR);
    closeQuietly(report[0]);
    // Bytes on the pipe mean the exec failed; stop() collects the exiting child, and ENOEXEC is
    // used when the code read is zero.
    if (got > 0) {
        stop();
        m_startError = childErrno != 0 ? childErrno : ENOEXEC;
        return false;
    }
    return true;
}

void ChildProcess::noteExit(int code, int status)
{
    // Any code but CLD_EXITED stores status as a signal number, so CLD_DUMPED also lands in
    // m_signal.
    m_exited = true;
    if (code == CLD_EXITED)
        m_exitCode = status;
    else
        m_signal = status;
}

bool ChildProcess::reap(int options)
{
    // No child, or one reaped already, counts as done.
    if (m_pid <= 0 || m_reaped)
        return true;
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(m_pid, &status, options);
    } while (result < 0 && errno == EINTR);
    // Only WNOHANG with a child still running gives 0.
    if (result == 0)
        return false;
    m_reaped = true;
    m_exited = true;
    // A failure such as ECHILD also marks the child reaped and exited, with neither code nor
    // signal recorded.
    if (result == m_pid) {
        if (WIFEXITED(status))
            noteExit(CLD_EXITED, WEXITSTATUS(status));
        else if (WIFSIGNALED(status))
            noteExit(CLD_KILLED, WTERMSIG(status));
    }
    return true;
}

bool ChildProcess::hasExited()
{
    if (m_pid <= 0 || m_exited)
        return true;
    // Looked at without reaping: the child keeps its process id, and with it
    // the group's, until stop() has dealt with the group.
    siginfo_t info = {};
    int result;
    do {
        result = ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        m_exited = true; // not our child any more: nothing left to wait for
        return true;
    }
    // With WNOHANG and nothing to report, waitid leaves si_pid zero, which is why info starts
    // zeroed.
    if (info.si_pid != m_pid)
        return false;
    noteExit(info.si_code, info.si_status);
    return true;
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
            // Only a SIGPIPE that was not blocked before is taken off; one already pending under
            // the caller's mask is left for the caller.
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
    // Any stream but standard output maps to standard error.
    return stream == Stream::StandardOutput ? m_stdout : m_stderr;
}

void ChildProcess::closeStream(Stream stream)
{
    closeQuietly(stream == Stream::StandardOutput ? m_stdout : m_stderr);
}

// Returns Ended for a closed stream, Failed with ECANCELED when cancelled before or after the
// wait, Data with up to maxBytes bytes, and Ended after closing the stream at its end; a wait that
// ran out or was interrupted leaves the result at its defaults.
ChildProcess::ReadResult ChildProcess::read(Stream stream, int maxBytes, int timeoutMs)
{
    ReadResult result;
    const int fd = descriptor(stream);
    if (fd < 0) {
        result.status = ReadStatus::Ended;
        return result;
    }
    if (isCancelled()) {
        result.status = ReadStatus::Failed;
        result.error = ECANCELED;
        return result;
    }
    // Poll wakes on data, on the pidfd signalling exit, or on the cancellation descriptor; entries
    // of -1 are ignored.
    pollfd entries[3] = {{fd, POLLIN, 0},
                         {m_exited ? -1 : m_exitDescriptor, POLLIN, 0},
                         {cancellationDescriptor(m_cancellation), POLLIN, 0}};
    // A child known to have exited has nothing more to say: no waiting.
    const int ready = ::poll(entries, 3, m_exited ? 0 : std::max(timeoutMs, 0));
    if (ready < 0 && errno != EINTR) {
        result.status = ReadStatus::Failed;
        result.error = errno;
        return result;
    }
    if (isCancelled()) {
        result.status = ReadStatus::Failed;
        result.error = ECANCELED;
        return result;
    }
    // Once the child has gone, whatever it wrote is already in the pipe: read
    // it without waiting, and take an empty pipe as the stream's end.
    const bool exited = hasExited();
    if (entries[0].revents == 0 && !exited)
        return result;
    // At least one byte, so that a read of 0 always means end-of-file and never an empty buffer.
    result.bytes.resize(std::max(maxBytes, 1));
    ssize_t got;
    do {
        got = ::read(fd, result.bytes.data(), static_cast<size_t>(result.bytes.size()));
    } while (got < 0 && errno == EINTR && exited);
    if (got > 0) {
        result.bytes.truncate(got);
        result.status = ReadStatus::Data;
        return result;
    }
    result.bytes.clear();
    // End-of-file, or an empty pipe once the child has exited, closes the stream so isOpen() turns
    // false.
    if (got == 0 || (exited && errno == EAGAIN)) {
        closeStream(stream);
        result.status = ReadStatus::Ended;
    } else if (errno != EINTR && errno != EAGAIN) {
        result.status = ReadStatus::Failed;
        result.error = errno;
    }
    return result;
}

ChildProcess::Readiness ChildProcess::waitForStreams(int timeoutMs)
{
    Readiness readiness;
    pollfd entries[4] = {{m_stdout, POLLIN, 0},
                         {m_stderr, POLLIN, 0},
                         {m_exited ? -1 : m_exitDescriptor, POLLIN, 0},
                         {cancellationDescriptor(m_cancellation), POLLIN, 0}};
    // No poll once cancelled; for a child known to have exited the poll only takes stock without
    // waiting.
    const int ready = isCancelled() ? 0 : ::poll(entries, 4, m_exited ? 0 : std::max(timeoutMs, 0));
    if (ready < 0 && errno != EINTR)
        readiness.pollError = errno;
    readiness.cancelled = isCancelled();
    const bool exited = hasExited();
    // A wait that ran out while the child runs leaves both flags false.
    if (ready <= 0 && !exited)
        return readiness;
    // After exit every open stream is flagged readable so the caller drains it, and read() then
    // reports its end.
    readiness.output = m_stdout >= 0 && (entries[0].revents != 0 || exited);
    readiness.error = m_stderr >= 0 && (entries[1].revents != 0 || exited);
    return readiness;
}

ChildProcess::Collected ChildProcess::collect(Deadline deadline, qsizetype outputCap, qsizetype errorCap)
{
    Collected collected;
    // Runs until both streams close, the deadline passes, the cancellation fires or a cap is
    // exceeded.
    while (isOpen(Stream::StandardOutput) || isOpen(Stream::StandardError)) {
        const auto now = SteadyClock::now();
        if (now >= deadline)
            break;
        // Rounding up turns, say, 0.3 ms left into a 1 ms wait instead of 0, which would spin.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        // Each wait lasts at most pollIntervalMs, so the deadline and cancellation are checked
        // again at that pace.
        const int waitMs = static_cast<int>(std::min<long long>(left, pollIntervalMs));
        const Readiness ready = waitForStreams(waitMs);
        if (ready.cancelled) {
            collected.cancelled = true;
            break;
        }
        if (ready.pollError != 0) {
            // A poll that keeps failing must not spin until the deadline.
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
            continue;
        }
        const Stream streams[2] = {Stream::StandardOutput, Stream::StandardError};
        const bool readable[2] = {ready.output, ready.error};
        QByteArray *targets[2] = {&collected.standardOutput, &collected.standardError};
        const qsizetype caps[2] = {outputCap, errorCap};
        for (int i = 0; i < 2; ++i) {
            if (!readable[i])
                continue;
            const ReadResult got = read(streams[i], chunkSize, 0);
            // A failed read closes its stream so the loop cannot retry it without end; its bytes,
            // none, are still appended.
            if (got.status == ReadStatus::Failed)
                closeStream(streams[i]);
            targets[i]->append(got.bytes);
            if (targets[i]->size() > caps[i]) {
                collected.capExceeded = true;
                // Stops reading the other stream in this round too; the outer check then ends the
                // loop.
                break;
            }
        }
        if (collected.capExceeded)
            break;
    }
    collected.outputEnded = !isOpen(Stream::StandardOutput);
    collected.errorEnded = !isOpen(Stream::StandardError);
    // Example: the deadline passes with standard output closed and standard error open, so
    // errorEnded is false and timedOut is true.
    collected.timedOut
        = !collected.capExceeded && !collected.cancelled && !(collected.outputEnded && collected.errorEnded);
    return collected;
}

void ChildProcess::stop(std::chrono::milliseconds grace)
{
    // Closing stdin first lets a child that waits on its input see end-of-file.
    closeStandardInput();
    if (m_pid > 0 && !m_reaped) {
        // The child is not reaped before the group is dealt with: while it
        // exists, even as a zombie, its id cannot name another group.
        const pid_t group = m_pid;
        // Settled needs both the child's exit and no living member of its group.
        const auto settled = [&] { return hasExited() && !groupHasLivingMembers(group); };
        const auto waitUntilSettled = [&](std::chrono::milliseconds span) {
            const auto until = SteadyClock::now() + span;
            while (!settled() && SteadyClock::now() < until) {
                // The pidfd wakes the wait as soon as the child exits; after that the entry is -1
                // and poll just sleeps 10 ms between checks of the group.
                pollfd exit = {m_exited ? -1 : m_exitDescriptor, POLLIN, 0};
                ::poll(&exit, 1, 10);
            }
            return settled();
        };
        signalGroup(group, SIGTERM);
        if (!waitUntilSettled(grace)) {
            signalGroup(group, SIGKILL);
            // A killed process is gone within moments; the wait keeps the
            // promise that nothing of the group is left when stop() returns.
            waitUntilSettled(grace);
        }
        // Blocks until the child is reaped; hasExited() looked with WNOWAIT, so the child is still
        // there to collect.
        reap(0);
    }
    // Closed only after reaping, so the pidfd stays usable throughout the waits.
    closeQuietly(m_exitDescriptor);
    closeQuietly(m_stdout);
    closeQuietly(m_stderr);
}
