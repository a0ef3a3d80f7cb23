#pragma once

#include "activity/hook/ClaudeTelemetryMemory.h"
#include "activity/hook/ClaudeTelemetryPort.h"
#include "activity/hook/ClaudeTelemetrySource.h"

#include <QJsonObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class QThread;
class ClaudeTelemetryListener;

// What one receiver allows its peers.
struct ClaudeTelemetryLimits final
{
    int maximumConnections = 64;
    // Taken from one connection at a time.
    int64_t bytesPerReceive = 262144;
    // Buffered across all connections; a request that would pass it is
    // answered 503, which the exporter retries later.
    size_t maximumBufferedBytes = size_t(32) << 20;
    // A request must arrive whole within this time of its first byte.
    std::chrono::milliseconds requestDeadline {30000};
    // A connection with no request in progress and nothing moving is closed after this long.
    std::chrono::milliseconds idleTimeout {120000};
};

// The local endpoint to which Claude Code exports its log telemetry: HTTP/1.x
// on 127.0.0.1 only, served on a thread of its own ("local.kavelin.telemetry").
// It keeps a short memory of token deltas and of when each session was last
// heard of, which the activity worker takes as snapshots. Only Claude Code's
// own posts are taken (TelemetryRequestCheck); memory is bounded across all
// connections and a peer that sends too slowly is cut off.
class ClaudeTelemetryReceiver final : public ClaudeTelemetrySource
{
public:
    // Port 0 lets the system choose (listeningPort() tells which). `clock`
    // gives seconds since 1970 for the times of receipt; the system clock when
    // empty. That the port cannot be listened on is told twice: `report`
    // takes the line for the person at the terminal (standard error when
    // empty), `notify` the notice for the desktop (its notification server
    // when empty).
    explicit ClaudeTelemetryReceiver(uint16_t port, ClaudeTelemetryLimits limits = {},
                                     std::function<double()> clock = {},
                                     std::function<void(const std::string &line)> report = {},
                                     std::function<void(const QString &summary, const QString &body)> notify = {});
    ~ClaudeTelemetryReceiver() override;
    ClaudeTelemetryReceiver(const ClaudeTelemetryReceiver &) = delete;
    ClaudeTelemetryReceiver &operator=(const ClaudeTelemetryReceiver &) = delete;

    // The one receiver of the application, made on first use with configuredPort().
    static ClaudeTelemetryReceiver &shared();
    static uint16_t configuredPort() { return ClaudeTelemetryPort::configured(); }

    void start(std::function<void()> onEvent = {}) override;
    // Returns once the listener and every connection are closed. Not to be
    // called from the event callback.
    void stop() override;
    ClaudeTelemetrySnapshot snapshot(double now) override;
    ClaudeTelemetryDiagnostics diagnostics(double now) override;
    // The diagnostics as the activity store reports them under "claudeTelemetry".
    QJsonObject diagnosticSnapshot(double now);

    uint16_t port() const { return m_port; }
    // The port listened on now; 0 while not listening.
    uint16_t listeningPort() const;

private:
    friend class ClaudeTelemetryListener;

    // On the receiver's thread: one POST body.
    void ingest(std::string_view body);
    void setListeningPort(uint16_t port);
    // Said once until the port is listened on again or the receiver stops.
    void setListenError(const std::string &reason);
    // After a use of the memory: hands what the sessions freed back to the system once they shrank a lot.
    void giveBackFreedMemory();

    const uint16_t m_port;
    const ClaudeTelemetryLimits m_limits;
    const std::function<double()> m_clock;
    const std::function<void(const std::string &)> m_report;
    const std::function<void(const QString &, const QString &)> m_notify;

    // Guards the thread and the listener: start and stop may come from any thread.
    std::mutex m_lifecycle;
    std::unique_ptr<QThread> m_thread;
    ClaudeTelemetryListener *m_listener = nullptr;

    mutable std::mutex m_lock;
    std::function<void()> m_onEvent;
    ClaudeTelemetryMemory m_memory;
    uint16_t m_listeningPort = 0;
    std::optional<std::string> m_listenError;
    int64_t m_receivedBatches = 0;
};
