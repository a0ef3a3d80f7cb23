#pragma once

#include "activity/ActivityCollectionSettings.h"
#include "activity/hook/ProviderActivityEstimator.h"
#include "activity/hook/ProviderActivityState.h"

#include <functional>
#include <set>
#include <string>

class ClaudeTelemetrySource;

// The two local probes as the activity worker reads them.
class ProviderActivityProbes
{
public:
    virtual ~ProviderActivityProbes() = default;
    // Forgets per-session memory: the next Claude read is a baseline read and
    // the Codex rollout tails start over.
    virtual void clearMemory() = 0;
    // `now` in seconds since 1970; never fail.
    virtual ProviderActivityReading readCodex(double now) = 0;
    virtual ProviderActivityReading readClaude(double now) = 0;
    // Any thread: a read under way gives up what it cannot finish at once,
    // so that the worker can stop. Later reads are whole again.
    virtual void interrupt() { }
};

// What the worker's logic asks of the thread it runs on: clocks, settings,
// the one pending read, the poll timer and the file watches. The Qt worker
// gives real ones; tests drive the logic with a simulated clock.
class ActivityWorkerHost
{
public:
    virtual ~ActivityWorkerHost() = default;
    // Monotonic seconds, for the spacing of reads.
    virtual double uptime() = 0;
    // Seconds since 1970, the time of a read.
    virtual double now() = 0;
    // Read afresh every time: other processes write them.
    virtual ActivityCollectionSettings settings() = 0;
    // Calls pendingReadDue() once after `delaySeconds`, replacing nothing (the
    // logic schedules only while none is pending).
    virtual void schedulePendingRead(double delaySeconds) = 0;
    virtual void cancelPendingRead() = 0;
    // Ticks every `seconds` from now, first one interval away; 0 stops the timer.
    virtual void setPollInterval(double seconds) = 0;
    // False when the path cannot be watched (for example it does not exist).
    virtual bool addWatch(const std::string &path) = 0;
    virtual void removeWatch(const std::string &path) = 0;
    // A callable that any thread may call to have requestRead() run on the
    // worker's thread; it does nothing once the worker is gone.
    virtual std::function<void()> readRequester() = 0;
};

// The activity worker's logic, on the worker's thread only: reads both
// probes and the telemetry, runs the estimators, sets the Claude notes and
// hands a pair on only when it changed. Any number of read requests collapse
// into one pending read, spaced from the previous read.
class ActivityWorkerCore final
{
public:
    using Callback = std::function<void(const ProviderActivityPair &)>;

    // `telemetry` may be null: then there is no telemetry to fold in.
    ActivityWorkerCore(ActivityWorkerHost &host, ProviderActivityProbes &probes, ClaudeTelemetrySource *telemetry);

    // Restarts completely: memory cleared, an immediate read.
    void start(Callback callback);
    // Cancels the pending read, the timer and the watches. Probe memory and
    // estimator samples stay until the next start.
    void stop();
    void requestRead();
    void pendingReadDue();
    void pollTick() { requestRead(); }
    // A watched path changed; `gone` when it was removed, renamed or its
    // watch was lost.
    void watchEvent(const std::string &path, bool gone);

    bool isRunning() const { return static_cast<bool>(m_callback); }
    double interval() const { return m_interval; }
    const std::set<std::string> &watches() const { return m_watches; }
    bool hasPendingRead() const { return m_pendingRead; }

    static constexpr double estimatorTimeConstant = 20.0;
    static constexpr double activeInterval = 5.0;
    static constexpr double idleInterval = 15.0;
    static constexpr double readSpacing = 0.75;
    static constexpr double requestDelay = 0.15;

    // How long a read requested at `uptime` waits after one that began at `lastReadUptime`.
    static double debounceDelay(double lastReadUptime, double uptime);
    // The Claude note while no Claude task runs.
    static void applyClaudeNote(ProviderActivityState &claude, bool disabled, bool collecting);

    static constexpr const char *disabledNote = "Claude 活动采集已停用";
    static constexpr const char *waitingNote = "等待任务信号";
    static constexpr const char *notEnabledNote = "Claude 活动采集尚未启用";

private:
    void read();
    void scheduleTimer(bool active);
    void updateWatches(const std::set<std::string> &paths);

    ActivityWorkerHost &m_host;
    ProviderActivityProbes &m_probes;
    ClaudeTelemetrySource *m_telemetry;
    ProviderActivityEstimator m_codexEstimator {estimatorTimeConstant};
    ProviderActivityEstimator m_claudeEstimator {estimatorTimeConstant};
    Callback m_callback;
    std::set<std::string> m_watches;
    bool m_pendingRead = false;
    double m_lastReadUptime;
    double m_interval = 0.0;
    ProviderActivityPair m_lastState;
};
