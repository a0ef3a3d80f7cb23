#pragma once

// A plain blocking HTTP/1.1 client over loopback, as Claude Code's exporter
// (or a browser) reaches the telemetry receiver; shared by its tests and its
// benchmark. Header-only: the benchmark links no test support.
#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace LoopbackHttpClient {

inline constexpr int answerWaitMs = 20000;

struct Answer
{
    std::string status;
    std::string connection;
    std::string body;
};

class Client final
{
public:
    // `dualStack`: from an IPv6 socket to the IPv4-mapped ::ffff:127.0.0.1,
    // as a program that opens IPv6 sockets for every address reaches it.
    explicit Client(uint16_t port, bool dualStack = false)
    {
        if (dualStack) {
            m_fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int off = 0;
            ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
            sockaddr_in6 address {};
            address.sin6_family = AF_INET6;
            address.sin6_port = htons(port);
            ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &address.sin6_addr);
            m_connected = ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        } else {
            m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            m_connected = ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        }
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~Client() { ::close(m_fd); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    bool connected() const { return m_connected; }

    bool send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            bytes.remove_prefix(static_cast<size_t>(sent));
        }
        return true;
    }

    // Ends our side, as a client does that sends its request and then waits for the answer.
    bool finishSending() { return ::shutdown(m_fd, SHUT_WR) == 0; }

    // The next answer, or nothing when the connection ends first.
    std::optional<Answer> answer()
    {
        size_t end;
        while ((end = m_pending.find("\r\n\r\n")) == std::string::npos)
            if (!fill())
                return std::nullopt;
        const std::string head = m_pending.substr(0, end);
        Answer answer;
        answer.status = head.substr(9, head.find("\r\n") - 9);
        answer.connection = field(head, "Connection");
        const size_t length = std::stoul(field(head, "Content-Length"));
        while (m_pending.size() < end + 4 + length)
            if (!fill())
                return std::nullopt;
        answer.body = m_pending.substr(end + 4, length);
        m_pending.erase(0, end + 4 + length);
        return answer;
    }

    // The receiver ended the connection with nothing more to say.
    bool closedWithoutAnswer()
    {
        while (fill()) { }
        return m_ended && m_pending.empty();
    }

private:
    static std::string field(const std::string &head, const std::string &name)
    {
        const size_t at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos)
            return {};
        const size_t start = at + name.size() + 4;
        return head.substr(start, head.find("\r\n", start) - start);
    }

    bool fill()
    {
        pollfd ready {m_fd, POLLIN, 0};
        if (m_ended || ::poll(&ready, 1, answerWaitMs) != 1)
            return false;
        char chunk[65536];
        const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            m_ended = true;
            return false;
        }
        m_pending.append(chunk, static_cast<size_t>(got));
        return true;
    }

    int m_fd = -1;
    bool m_connected = false;
    bool m_ended = false;
    std::string m_pending;
};

} // namespace LoopbackHttpClient
