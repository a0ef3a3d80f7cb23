#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// Which account owns the socket at one end of a TCP connection on this
// machine, as the kernel's socket tables (/proc/net/tcp and /proc/net/tcp6)
// tell it. Loopback is open to every account and TCP carries no peer
// credentials, so this is how a local server knows who connected.
namespace TcpSocketOwner {

// An address as 16 bytes (an IPv4 address in its IPv4-mapped IPv6 form) and a port.
struct Endpoint final
{
    std::array<uint8_t, 16> address {};
    uint16_t port = 0;

    // `address` as its four bytes in network order, such as {127, 0, 0, 1}.
    static Endpoint fromIPv4(std::array<uint8_t, 4> address, uint16_t port);

    bool operator==(const Endpoint &) const = default;
};

// The uid of the socket whose own end is `local` and whose other end is
// `remote`, from the text of either table as this machine's kernel writes
// it. Only a socket that a process still holds counts: ESTABLISHED,
// CLOSE_WAIT, or ended for sending only (FIN_WAIT1, FIN_WAIT2, CLOSING), with
// an inode. One closed by its owner may live on as an orphan that the table
// lists under uid 0, and would pass for root's. Lines that cannot be read are
// passed over. Nothing when no line matches.
std::optional<uint32_t> find(std::string_view table, const Endpoint &local, const Endpoint &remote);

// The same from the kernel's two tables; nothing when neither names the socket or they cannot be read.
std::optional<uint32_t> lookUp(const Endpoint &local, const Endpoint &remote);

// The uid of a socket listening on `port` that takes connections to
// 127.0.0.1 (bound to it or to any address), from the text of either table:
// who holds a port we cannot listen on.
std::optional<uint32_t> findListener(std::string_view table, uint16_t port);
// The same from the kernel's two tables.
std::optional<uint32_t> lookUpListener(uint16_t port);

} // namespace TcpSocketOwner
