/*
 * Polls Codex and Claude activity. Each read takes readings from the probes, folds in telemetry
 * when the settings enable it, smooths both readings through the estimators, re-targets file
 * watches on the paths the readings name, and calls back only when the pair changed. The host
 * supplies the clocks, the settings, the one-shot read timer, the poll interval and the watches.
 * Watch events and requestRead funnel into a single pending read spaced from the last one. start
 * resets all state and reads at once; stop undoes the timer, the pending read and the watches and
 * drops the callback, which read and requestRead check.
 */
#include "activity/ActivityWorkerCore.h"

#include "activity/hook/ClaudeTelemetrySource.h"

#include <algorithm>
#include <filesystem>
#include <limits>

// Starting at minus infinity makes the first debounce wait exactly requestDelay.
ActivityWorkerCore::ActivityWorkerCore(ActivityWorkerHost &host, ProviderActivityProbes &probes,
                                       ClaudeTelemetrySource *telemetry)
    : m_host(host), m_probes(probes), m_telemetry(telemetry), m_lastReadUptime(-std::numeric_limits<double>::infinity())
{
}

double ActivityWorkerCore::debounceDelay(double lastReadUptime, double uptime)
{
    // A read long ago makes the first term negative, so the wait is requestDelay; a recent one
    // pushes the read out to lastReadUptime + readSpacing.
    return std::max(lastReadUptime + readSpacing - uptime, requestDelay);
}

void ActivityWorkerCore::applyClaudeNote(ProviderActivityState &claude, bool disabled, bool collecting)
{
    // While tasks are running, the estimator's own note stands.
    if (claude.runningTaskCount != 0)
        return;
    // Disabled takes precedence, then not collecting, then no task event yet; otherwise the note
    // is left as the estimator set it.
    if (disabled)
        claude.statusNote = disabledNote;
    else if (!collecting)
        claude.statusNote = notEnabledNote;
    else if (!claude.lastTaskEventAt)
        claude.statusNote = waitingNote;
}

void ActivityWorkerCore::start(Callback callback)
{
    // Stopping first removes the previous run's timer, pending read and watches before the state
    // is reset.
    stop();
    m_callback = std::move(callback);
    m_probes.clearMemory();
    m_codexEstimator = ProviderActivityEstimator(estimatorTimeConstant);
    m_claudeEstimator = ProviderActivityEstimator(estimatorTimeConstant);
    m_lastState = {};
    m_lastReadUptime = -std::numeric_limits<double>::infinity();
    read();
}

void ActivityWorkerCore::stop()
{
    if (m_pendingRead)
        m_host.cancelPendingRead();
    m_pendingRead = false;
    if (m_interval != 0.0)
        m_host.setPollInterval(0.0);
    m_interval = 0.0;
    for (const std::string &path : m_watches)
        m_host.removeWatch(path);
    m_watches.clear();
    m_callback = nullptr;
}

void ActivityWorkerCore::requestRead()
{
    // At most one read is pending; further requests made meanwhile are served by that one read.
    if (!m_callback || m_pendingRead)
        return;
    m_pendingRead = true;
    m_host.schedulePendingRead(debounceDelay(m_lastReadUptime, m_host.uptime()));
}

void ActivityWorkerCore::pendingReadDue()
{
    if (!m_pendingRead)
        return;
    m_pendingRead = false;
    read();
}

void ActivityWorkerCore::read()
{
    if (!m_callback)
        return;
    const double now = m_host.now();
    // Spacing is measured on uptime, while the readings and estimators use wall-clock now.
    m_lastReadUptime = m_host.uptime();

    const ProviderActivityReading codexReading = m_probes.readCodex(now);
    const ActivityCollectionSettings settings = m_host.settings();
    const bool disabled = settings.claudeActivityDisabled;
    // The hooks count only when collection is not disabled.
    const bool hooks = !disabled && settings.claudeActivityEnabled;
    bool telemetryActive = false;
    ProviderActivityReading claudeReading;
    if (!disabled) {
        claudeReading = m_probes.readClaude(now);
        if (settings.claudeTelemetryEnabled && m_telemetry) {
            // Opening an already open listener is harmless, and each read
            // retries one that failed to open.
            m_telemetry->start(m_host.readRequester());
            claudeReading = m_telemetry->snapshot(now).merged(claudeReading, hooks);
            telemetryActive = true;
        } else if (m_telemetry) {
            // The listener is stopped whenever the settings do not enable telemetry, and also when
            // it is disabled.
            m_telemetry->stop();
        }
    } else if (m_telemetry) {
        m_telemetry->stop();
    }

    const ProviderActivityState codexState = m_codexEstimator.update(codexReading, now);
    ProviderActivityState claudeState = m_claudeEstimator.update(claudeReading, now);
    applyClaudeNote(claudeState, disabled, hooks || telemetryActive);

    std::set<std::string> paths;
    for (const std::vector<std::string> *list : std::initializer_list<const std::vector<std::string> *> {
             &codexReading.watchedFiles, &codexReading.watchedDirectories, &claudeReading.watchedFiles,
             &claudeReading.watchedDirectories}) {
        for (const std::string &path : *list) {
            // Normalizing lets one path written in different ways share a single watch:
            // "/a/b/../c/" becomes "/a/c/" and then "/a/c"; the root "/" keeps its slash.
            std::string normal = std::filesystem::path(path).lexically_normal().string();
            if (normal.size() > 1 && normal.back() == '/')
                normal.pop_back();
            paths.insert(std::move(normal));
        }
    }
    // Watches first: a change made by someone who has just seen this read's
    // result must find the renewed watch in place, not wait for the poll.
    updateWatches(paths);

    const ProviderActivityPair pair {codexState, claudeState};
    // Unchanged pairs are not reported again, so the callback sees only changes.
    if (!(pair == m_lastState)) {
        m_lastState = pair;
        m_callback(pair);
        // The callback may have stopped the worker, which took its watches away.
        if (!m_callback)
            return;
    }
    // The active interval is used while either provider has a running task.
    scheduleTimer(codexState.runningTaskCount > 0 || claudeState.runningTaskCount > 0);
}

void ActivityWorkerCore::scheduleTimer(bool active)
{
    const double wanted = active ? activeInterval : idleInterval;
    // An unchanged interval keeps the running timer's phase.
    if (wanted == m_interval)
        return;
    m_interval = wanted;
    m_host.setPollInterval(wanted);
}

void ActivityWorkerCore::updateWatches(const std::set<std::string> &paths)
{
    // Watches on paths that this read no longer names are removed first.
    for (auto it = m_watches.begin(); it != m_watches.end();) {
        if (paths.count(*it) == 0) {
            m_host.removeWatch(*it);
            it = m_watches.erase(it);
        } else {
            ++it;
        }
    }
    for (const std::string &path : paths) {
        // A path that cannot be watched yet is tried again by the next read that names it.
        if (m_watches.count(path) == 0 && m_host.addWatch(path))
            m_watches.insert(path);
    }
}

void ActivityWorkerCore::watchEvent(const std::string &path, bool gone)
{
    if (m_watches.count(path) == 0)
        return;
    // A path that is gone loses its watch, so a later read that names it again can add it anew.
    if (gone) {
        m_host.removeWatch(path);
        m_watches.erase(path);
    }
    requestRead();
}
