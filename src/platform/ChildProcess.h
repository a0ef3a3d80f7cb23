#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <sys/types.h>
#include <utility>
#include <vector>

class Cancellation;

// One child process with descriptor-level pipes, for the probes that talk to
// outside tools under a deadline. The child leads a process group of its own,
// and whatever way the owner leaves (stop(), the destructor, a failed start,
// an exception unwinding through it), the whole group is sent SIGTERM, given
// up to a second, then SIGKILLed, and the child is always reaped, so neither
// a zombie nor a process the tool started is left behind.
//
// A stream is complete once the child has exited and nothing of it is left
// to read, even while a process the child started still holds the pipe.
//
// Writing to a child that has gone fails with EPIPE; it never raises SIGPIPE.
class ChildProcess final
{
public:
    using SteadyClock = std::chrono::steady_clock;
    using Deadline = SteadyClock::time_point;

    enum class Channel { Pipe, NullDevice };
    enum class Stream { StandardOutput, StandardError };

    struct Options
    {
        QString executable;
        QStringList arguments;
        // Empty: the parent's working directory.
        QString workingDirectory;
        // Applied in order to the parent's environment: a value sets the
        // variable, no value removes it.
        std::vector<std::pair<QString, std::optional<QString>>> environmentEdits;
        // Look a bare executable name up in PATH (otherwise it is used as given).
        bool searchPath = false;
        Channel standardInput = Channel::Pipe;
        Channel standardOutput = Channel::Pipe;
        Channel standardError = Channel::NullDevice;
        // When given (it must outlive the child object), a cancelled switch
        // refuses the start and ends every wait at once: reads fail with ECANCELED.
        const Cancellation *cancellation = nullptr;
    };

    enum class ReadStatus {
        Data, // `bytes` holds what was read
        NoData, // nothing arrived in time (or the call was interrupted)
        Ended, // end of stream, or the stream is not a pipe / already closed
        Failed // read error; `error` holds errno
    };
    struct ReadResult
    {
        ReadStatus status = ReadStatus::NoData;
        QByteArray bytes;
        int error = 0;
    };

    // What collect() gathered before the streams ended, the deadline passed or a cap was exceeded.
    struct Collected
    {
        QByteArray standardOutput;
        QByteArray standardError;
        bool outputEnded = false;
        bool errorEnded = false;
        bool timedOut = false;
        bool capExceeded = false;
        bool cancelled = false;
    };

    // What waitForStreams() found.
    struct Readiness
    {
        // Data, or the stream's end, is there to read without waiting.
        bool output = false;
        bool error = false;
        bool cancelled = false;
        // errno of a failed poll (never EINTR), else 0.
        int pollError = 0;
    };

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Starts the child; false (with `startError()` the errno) when a pipe, the
    // fork or the exec failed. A child that failed to exec has been reaped.
    bool start(const Options &options);
    int startError() const { return m_startError; }

    // Also the id of the child's process group.
    pid_t processId() const { return m_pid; }
    bool isRunning() { return m_pid > 0 && !hasExited(); }
    // The child has ended (it may not be reaped yet); its exit code or signal is then known.
    bool hasExited();
    bool isCancelled() const;
    // After the child has ended and been reaped: its exit code, or nothing
    // when it was ended by a signal (then `terminationSignal()` holds it).
    std::optional<int> exitCode() const { return m_exitCode; }
    std::optional<int> terminationSignal() const { return m_signal; }

    // Writes all of `bytes` to standard input, blocking until written. False on
    // any error, EPIPE included, or when standard input is not an open pipe.
    bool writeStandardInput(const QByteArray &bytes);
    void closeStandardInput();
    bool standardInputClosed() const { return m_stdin < 0; }

    // Read ends for callers that poll several streams at once; -1 once closed.
    int descriptor(Stream stream) const;
    bool isOpen(Stream stream) const { return descriptor(stream) >= 0; }
    void closeStream(Stream stream);

    // Waits up to `timeoutMs` (0: not at all) for data on `stream`, then reads
    // at most `maxBytes`. Ended closes the stream.
    ReadResult read(Stream stream, int maxBytes, int timeoutMs);

    // Waits up to `timeoutMs` until either open stream has something to read,
    // the child has exited or the work was cancelled.
    Readiness waitForStreams(int timeoutMs);

    // Reads standard output and standard error until both end, the deadline
    // passes, or either exceeds its cap (then `capExceeded`). A failing poll is
    // retried after the poll interval, never in a busy loop.
    Collected collect(Deadline deadline, qsizetype outputCap, qsizetype errorCap);

    // Closes standard input, ends the child's process group (SIGTERM, up to
    // `grace` for the child and everything in its group, SIGKILL), reaps the
    // child and closes every pipe. Safe to call more than once.
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(1000));

    // The first executable file named `name` in the given PATH value; a name
    // holding a slash is returned as it stands when executable.
    static std::optional<QString> findInPath(const QString &name, const QByteArray &pathValue);
    // A regular file (links followed) that this process may execute.
    static bool isExecutableFile(const QString &path);
    // Now plus `seconds`; none or a negative span is now, and anything beyond
    // a year (infinity too) counts as a year, so the arithmetic cannot overflow.
    static Deadline deadlineAfter(double seconds);

    static constexpr int pollIntervalMs = 250;

private:
    bool reap(int options);
    void noteExit(int code, int status);

    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    int m_stderr = -1;
    // Readable once the child has exited (a pidfd); -1 when the system has none.
    int m_exitDescriptor = -1;
    int m_startError = 0;
    const Cancellation *m_cancellation = nullptr;
    bool m_exited = false;
    std::optional<int> m_exitCode;
    std::optional<int> m_signal;
    bool m_reaped = false;
};
