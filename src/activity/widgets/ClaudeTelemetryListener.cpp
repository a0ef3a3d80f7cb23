#include "activity/widgets/ClaudeTelemetryListener.h"

#include "activity/hook/TelemetryRequestCheck.h"
#include "platform/hook/TcpSocketOwner.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace {

using std::chrono::milliseconds;

// Answers waiting to be sent beyond which a connection's requests wait.
constexpr qint64 pendingAnswerLimit = 256 * 1024;
// An emptied buffer keeps at most this much storage.
constexpr size_t keptBufferCapacity = 64 * 1024;

std::chrono::steady_clock::time_point now()
{
    return std::chrono::steady_clock::now();
}

const char *listenErrorName(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::AddressInUseError:
        return "addressInUse";
    case QAbstractSocket::SocketAccessError:
        return "accessDenied";
    default:
        return "listenFailed";
    }
}

TcpSocketOwner::Endpoint endpoint(const QHostAddress &address, quint16 port)
{
    TcpSocketOwner::Endpoint endpoint;
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    std::memcpy(endpoint.address.data(), bytes.c, endpoint.address.size());
    endpoint.port = port;
    return endpoint;
}

// Every account on the machine can reach the loopback port, and its posts
// would count as Claude Code's; its connections would take the slots. So the
// peer's socket must be our user's, which the kernel's socket table tells
// (TCP carries no credentials). A peer whose socket is not found is refused too.
bool isOwnPeer(const QTcpSocket &socket)
{
    const std::optional<uint32_t> owner = TcpSocketOwner::lookUp(endpoint(socket.peerAddress(), socket.peerPort()),
                                                                 endpoint(socket.localAddress(), socket.localPort()));
    return owner && *owner == ::geteuid();
}

} // namespace

ClaudeTelemetryListener::ClaudeTelemetryListener(ClaudeTelemetryReceiver &receiver, uint16_t port,
                                                 const ClaudeTelemetryLimits &limits)
    : m_receiver(receiver), m_port(port), m_limits(limits), m_sweep(new QTimer(this))
{
    // Deadlines are checked a few times within the shortest of them.
    const milliseconds shortest = std::min(limits.requestDeadline, limits.idleTimeout);
    m_sweep->setInterval(std::clamp(shortest / 4, milliseconds(10), milliseconds(1000)));
    connect(m_sweep, &QTimer::timeout, this, &ClaudeTelemetryListener::sweep);
}

ClaudeTelemetryListener::~ClaudeTelemetryListener()
{
    closeAll();
}

void ClaudeTelemetryListener::openListener()
{
    if (m_server)
        return;
    auto *server = new QTcpServer(this);
    if (!server->listen(QHostAddress(QHostAddress::LocalHost), m_port)) {
        m_receiver.setListenError(listenErrorName(server->serverError()));
        delete server;
        return;
    }
    connect(server, &QTcpServer::newConnection, this, &ClaudeTelemetryListener::accept);
    // A listener that fails is dropped; the next start opens a new one.
    connect(server, &QTcpServer::acceptError, this, &ClaudeTelemetryListener::closeListener);
    m_server = server;
    m_boundPort = server->serverPort();
    m_receiver.setListeningPort(m_boundPort);
}

void ClaudeTelemetryListener::closeListener()
{
    if (!m_server)
        return;
    m_server->close();
    m_server->deleteLater();
    m_server = nullptr;
    m_receiver.setListeningPort(0);
}

void ClaudeTelemetryListener::closeAll()
{
    closeListener();
    for (auto &[socket, connection] : m_connections) {
        disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        socket->deleteLater();
    }
    m_connections.clear();
    m_buffered = 0;
    m_sweep->stop();
}

void ClaudeTelemetryListener::accept()
{
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        // Decided before a byte is read.
        if (static_cast<int>(m_connections.size()) >= m_limits.maximumConnections || !socket->peerAddress().isLoopback()
            || !isOwnPeer(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setParent(this);
        // Qt reads no further ahead than one receive; the rest waits in the system.
        socket->setReadBufferSize(m_limits.bytesPerReceive);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        connection->lastProgress = now();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            if (Connection *c = connectionOf(socket))
                receive(*c);
        });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
            if (Connection *c = connectionOf(socket))
                answersWritten(*c);
        });
        // Emitted also at the end of the peer's stream, which Qt reads only
        // after every byte before it was framed and answered: a request cut
        // short there is dropped without an answer. The entry goes only with
        // the socket, never inside one of its handlers.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (Connection *c = connectionOf(socket))
                release(*c);
            socket->deleteLater();
        });
        connect(socket, &QObject::destroyed, this, [this, socket] {
            m_connections.erase(socket);
            if (m_connections.empty())
                m_sweep->stop();
        });
        Connection &added = *m_connections.emplace(socket, std::move(connection)).first->second;
        if (!m_sweep->isActive())
            m_sweep->start();
        if (socket->bytesAvailable() > 0)
            receive(added);
    }
}

ClaudeTelemetryListener::Connection *ClaudeTelemetryListener::connectionOf(QTcpSocket *socket)
{
    const auto it = m_connections.find(socket);
    return it == m_connections.end() ? nullptr : it->second.get();
}

void ClaudeTelemetryListener::receive(Connection &connection)
{
    QTcpSocket *socket = connection.socket;
    if (connection.closing) {
        socket->skip(socket->bytesAvailable());
        return;
    }
    while (!connection.closing && !connection.paused && socket->bytesAvailable() > 0) {
        const qint64 wanted = std::min<qint64>(socket->bytesAvailable(), m_limits.bytesPerReceive);
        if (m_buffered + static_cast<size_t>(wanted) > m_limits.maximumBufferedBytes) {
            respond(connection, "503 Service Unavailable", true);
            return;
        }
        const size_t held = connection.buffer.size();
        connection.buffer.resize(held + static_cast<size_t>(wanted));
        const qint64 got = socket->read(connection.buffer.data() + held, wanted);
        connection.buffer.resize(held + static_cast<size_t>(std::max<qint64>(got, 0)));
        if (got <= 0)
            break;
        connection.lastProgress = now();
        if (!connection.requestStarted)
            connection.requestStarted = connection.lastProgress;
        frame(connection);
    }
}

void ClaudeTelemetryListener::frame(Connection &connection)
{
    using TelemetryHTTPFraming::Outcome;
    size_t offset = 0;
    while (true) {
        size_t consumed = 0;
        TelemetryHTTPFraming::Step step
            = connection.framer.next(std::string_view(connection.buffer).substr(offset), consumed);
        switch (step.outcome) {
        case Outcome::tooLarge:
            respond(connection, "413 Payload Too Large", true);
            return;
        case Outcome::invalid:
            respond(connection, "400 Bad Request", true);
            return;
        case Outcome::needMore:
            connection.buffer.erase(0, offset);
            if (connection.buffer.empty())
                connection.requestStarted.reset();
            account(connection);
            return;
        case Outcome::request:
            break;
        }
        offset += consumed;
        const TelemetryRequestCheck::Answer answer = TelemetryRequestCheck::answer(step.request, m_boundPort);
        if (answer.ingest)
            m_receiver.ingest(step.request.body);
        respond(connection, answer.status, answer.close);
        if (connection.closing)
            return;
        // Pipelined bytes after the request start the next one's clock.
        connection.requestStarted = offset < connection.buffer.size() ? std::optional(now()) : std::nullopt;
        if (connection.socket->bytesToWrite() > pendingAnswerLimit) {
            connection.paused = true;
            connection.buffer.erase(0, offset);
            account(connection);
            return;
        }
    }
}

void ClaudeTelemetryListener::respond(Connection &connection, std::string_view status, bool close)
{
    const std::string answer = TelemetryHTTPFraming::response(status, close);
    connection.socket->write(answer.data(), static_cast<qint64>(answer.size()));
    // WORKAROUND: QTcpSocket closes the socket as soon as it reads the end of
    // the peer's stream, dropping the answers still in its own buffer, so a
    // client that ends its side after the request (shutdown for writing) would
    // never hear back. Handed to the system now, the answer is sent before that.
    // A failed send may close the connection here.
    connection.socket->flush();
    if (close) {
        release(connection);
        // Closes once the answer is sent; this may emit disconnected() at once.
        connection.socket->disconnectFromHost();
    }
}

void ClaudeTelemetryListener::release(Connection &connection)
{
    connection.closing = true;
    connection.paused = false;
    connection.requestStarted.reset();
    std::string().swap(connection.buffer);
    connection.framer.reset();
    account(connection);
}

void ClaudeTelemetryListener::account(Connection &connection)
{
    if (connection.buffer.empty() && connection.buffer.capacity() > keptBufferCapacity)
        std::string().swap(connection.buffer);
    const size_t held = connection.buffer.size() + connection.framer.heldBytes();
    m_buffered = m_buffered - connection.accounted + held;
    connection.accounted = held;
}

void ClaudeTelemetryListener::answersWritten(Connection &connection)
{
    connection.lastProgress = now();
    if (!connection.paused || connection.socket->bytesToWrite() > pendingAnswerLimit / 2)
        return;
    connection.paused = false;
    frame(connection);
    receive(connection);
}

void ClaudeTelemetryListener::sweep()
{
    const Instant at = now();
    // Collected first: closing a socket may run its handlers.
    std::vector<Connection *> late, idle;
    for (auto &[socket, connection] : m_connections) {
        if (connection->closing) {
            // An answer the peer never reads: give up on a graceful close.
            if (at - connection->lastProgress > m_limits.idleTimeout)
                idle.push_back(connection.get());
        } else if (connection->requestStarted) {
            if (at - *connection->requestStarted > m_limits.requestDeadline)
                late.push_back(connection.get());
        } else if (at - connection->lastProgress > m_limits.idleTimeout) {
            idle.push_back(connection.get());
        }
    }
    for (Connection *connection : late)
        respond(*connection, "408 Request Timeout", true);
    for (Connection *connection : idle) {
        if (connection->closing) {
            connection->socket->abort();
        } else {
            release(*connection);
            connection->socket->disconnectFromHost();
        }
    }
}
