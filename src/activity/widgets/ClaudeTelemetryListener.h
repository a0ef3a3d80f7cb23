#pragma once

#include "activity/hook/TelemetryHTTPFraming.h"
#include "activity/widgets/ClaudeTelemetryReceiver.h"

#include <QObject>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

class QTcpServer;
class QTcpSocket;
class QTimer;

// The telemetry receiver's listener and connections. It lives on the
// receiver's thread: every socket event, the framing, the answers and the
// deadlines run there, and nothing else touches its members.
class ClaudeTelemetryListener final : public QObject
{
    Q_OBJECT

public:
    ClaudeTelemetryListener(ClaudeTelemetryReceiver &receiver, uint16_t port, const ClaudeTelemetryLimits &limits);
    ~ClaudeTelemetryListener() override;

    // Listens on 127.0.0.1 unless already listening; a failure is retried by the next call.
    Q_INVOKABLE void openListener();
    // Closes the listener and every connection.
    Q_INVOKABLE void closeAll();

private:
    using Instant = std::chrono::steady_clock::time_point;

    struct Connection final
    {
        QTcpSocket *socket = nullptr;
        // Received bytes not yet answered.
        std::string buffer;
        TelemetryHTTPFraming::Framer framer;
        // What this connection adds to the bytes buffered across all connections.
        size_t accounted = 0;
        Instant lastProgress;
        // The first byte of the request being received arrived then.
        std::optional<Instant> requestStarted;
        // An answer that closes has been sent: nothing more is read.
        bool closing = false;
        // The peer does not take its answers: reading waits until they drain.
        bool paused = false;
    };

    void accept();
    void closeListener();
    Connection *connectionOf(QTcpSocket *socket);
    void receive(Connection &connection);
    void frame(Connection &connection);
    void respond(Connection &connection, std::string_view status, bool close);
    void release(Connection &connection);
    void account(Connection &connection);
    void answersWritten(Connection &connection);
    void sweep();

    ClaudeTelemetryReceiver &m_receiver;
    const uint16_t m_port;
    const ClaudeTelemetryLimits m_limits;
    QTcpServer *m_server = nullptr;
    // The port the last listener had: requests must name it in "Host".
    uint16_t m_boundPort = 0;
    std::unordered_map<QTcpSocket *, std::unique_ptr<Connection>> m_connections;
    size_t m_buffered = 0;
    QTimer *m_sweep;
};
