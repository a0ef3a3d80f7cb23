#pragma once

#include "activity/hook/ClaudeTelemetrySnapshot.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The receiver's counters as the activity diagnostics report them.
struct ClaudeTelemetryDiagnostics final
{
    bool listening = false;
    uint16_t port = 0;
    // POST bodies taken since the process started; never reset.
    int64_t receivedBatches = 0;
    size_t knownSessions = 0;
    size_t recentSessions = 0;
    std::optional<double> lastEventAt;
    // Why the port could not be listened on ("addressInUse", "accessDenied"
    // or "listenFailed"); nothing while listening or not trying.
    std::optional<std::string> listenError;

    bool operator==(const ClaudeTelemetryDiagnostics &) const = default;
};

// Claude Code's token telemetry as the activity worker uses it: started on
// every read while telemetry is enabled, stopped otherwise. Tests of the
// worker give their own.
class ClaudeTelemetrySource
{
public:
    virtual ~ClaudeTelemetrySource() = default;

    // Opens the listener when none is open, so calling it on every read is
    // harmless. A given callback replaces the stored one; it is called from
    // the receiver's own thread after each batch that held events, and should
    // only ask for a read.
    virtual void start(std::function<void()> onEvent) = 0;
    // Closes the listener and every connection and forgets the telemetry and the callback.
    virtual void stop() = 0;
    // `now` in seconds since 1970.
    virtual ClaudeTelemetrySnapshot snapshot(double now) = 0;
    virtual ClaudeTelemetryDiagnostics diagnostics(double now) = 0;
};
