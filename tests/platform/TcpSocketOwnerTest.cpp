/*
 * Tests TcpSocketOwner, which finds the uid owning a TCP socket from text in the kernel's
 * /proc/net/tcp format. find() matches a connection by its local and remote ends, and
 * findListener() finds a listening socket that would take loopback connections on a port. lookUp
 * and lookUpListener run the same searches on the live tables. The table tests build rows with
 * line(); the last test opens a real connection to a LoopbackListener.
 */
#include "platform/hook/TcpSocketOwner.h"
#include "support/LoopbackListener.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using TcpSocketOwner::Endpoint;

namespace {

// inet_pton returns 1 only for a valid IPv6 text, and writes the 16 address bytes straight into
// the endpoint's array.
Endpoint v6(const char *text, uint16_t port)
{
    Endpoint endpoint;
    EXPECT_EQ(::inet_pton(AF_INET6, text, endpoint.address.data()), 1) << text;
    endpoint.port = port;
    return endpoint;
}

const std::string tcpHeader = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
                              "timeout inode\n";

// One line as the kernel writes it; `state` 01 is ESTABLISHED, 04 FIN_WAIT1, 05 FIN_WAIT2, 06 TIME_WAIT,
// 08 CLOSE_WAIT, 09 LAST_ACK, 0A LISTEN, 0B CLOSING. A socket that no process holds any more has inode 0 (and
// uid 0).
std::string line(const std::string &local, const std::string &remote, const std::string &state, const std::string &uid,
                 const std::string &inode = "48213")
{
    // Only the slot, the two ends, the state, the uid and the inode vary between rows; the queue,
    // timer and trailing fields stay fixed.
    return "   3: " + local + " " + remote + " " + state + " 00000000:00000000 00:00000000 00000000  " + uid
        + "        0 " + inode + " 1 0000000000000000 20 4 30 10 -1\n";
}

} // namespace

// The tables hold addresses as a little-endian kernel writes them.
TEST(TcpSocketOwnerTest, FindsTheSocketOfAConnectionInEitherTable)
{
    const Endpoint client = Endpoint::fromIPv4({127, 0, 0, 1}, 51234);
    const Endpoint server = Endpoint::fromIPv4({127, 0, 0, 1}, 47318);
    // The port is the hexadecimal part after the colon: C822 is 51234, the client's port, and B8D6
    // is 47318, the server's.
    const std::string v4Client = "0100007F:C822";
    const std::string v4Server = "0100007F:B8D6";
    // These are the same IPv4 ends written as IPv4-mapped IPv6 addresses, as a dual-stack socket
    // shows them; find() must match them to the IPv4 endpoints.
    const std::string mappedClient = "0000000000000000FFFF00000100007F:C822";
    const std::string mappedServer = "0000000000000000FFFF00000100007F:B8D6";
    const std::string loopback6 = "00000000000000000000000001000000";
    const std::string otherV4Client = "0100007F:C823";
    // The rows show which states count as held. ESTABLISHED, FIN_WAIT1, FIN_WAIT2, CLOSING and
    // CLOSE_WAIT give the uid, while TIME_WAIT, LAST_ACK, SYN_SENT and LISTEN give nothing. A row
    // with inode 0 gives nothing even when ESTABLISHED. Ends are matched in order, so the server's
    // own row for the connection does not count. Malformed rows are passed over and later rows
    // still searched, the header is optional, and a last row without a line feed is still read.
    struct Case
    {
        const char *name;
        std::string table;
        Endpoint local;
        Endpoint remote;
        std::optional<uint32_t> uid;
    } cases[] = {
        {"IPv4, beside the listener and the server's end",
         tcpHeader + line("0100007F:B8D6", "00000000:0000", "0A", "0") + line(v4Server, v4Client, "01", "0")
             + line(v4Client, v4Server, "01", "1000"),
         client, server, 1000},
        {"IPv6 loopback", tcpHeader + line(loopback6 + ":C822", loopback6 + ":B8D6", "01", "1001"), v6("::1", 51234),
         v6("::1", 47318), 1001},
        {"IPv4-mapped from a dual-stack socket", tcpHeader + line(mappedClient, mappedServer, "01", "1002"), client,
         server, 1002},
        {"another port", tcpHeader + line(otherV4Client, v4Server, "01", "1000"), client, server, std::nullopt},
        {"the ends swapped", tcpHeader + line(v4Server, v4Client, "01", "1000"), client, server, std::nullopt},
        {"TIME_WAIT belongs to nobody", tcpHeader + line(v4Client, v4Server, "06", "0"), client, server, std::nullopt},
        // A client that posts and closes before it is looked up leaves this
        // behind, with uid 0 whoever it was.
        {"FIN_WAIT2 orphan", tcpHeader + line(v4Client, v4Server, "05", "0", "0"), client, server, std::nullopt},
        {"FIN_WAIT1 orphan", tcpHeader + line(v4Client, v4Server, "04", "0", "0"), client, server, std::nullopt},
        {"CLOSING orphan", tcpHeader + line(v4Client, v4Server, "0B", "0", "0"), client, server, std::nullopt},
        // A client that has sent its request and ended its side, still waiting for the answer.
        {"FIN_WAIT1 still held", tcpHeader + line(v4Client, v4Server, "04", "1000"), client, server, 1000},
        {"FIN_WAIT2 still held", tcpHeader + line(v4Client, v4Server, "05", "1000"), client, server, 1000},
        {"CLOSING still held", tcpHeader + line(v4Client, v4Server, "0B", "1000"), client, server, 1000},
        {"LAST_ACK", tcpHeader + line(v4Client, v4Server, "09", "1000"), client, server, std::nullopt},
        {"SYN_SENT", tcpHeader + line(v4Client, v4Server, "02", "1000"), client, server, std::nullopt},
        {"ESTABLISHED without an inode", tcpHeader + line(v4Client, v4Server, "01", "1000", "0"), client, server,
         std::nullopt},
        {"CLOSE_WAIT", tcpHeader + line(v4Client, v4Server, "08", "1000"), client, server, 1000},
        {"LISTEN on the same ends", tcpHeader + line(v4Client, v4Server, "0A", "1000"), client, server, std::nullopt},
        {"inode not a number", line(v4Client, v4Server, "01", "1000", "x1"), client, server, std::nullopt},
        {"empty", "", client, server, std::nullopt},
        {"no final line feed", line(v4Client, v4Server, "01", "7").substr(0, 120), client, server, 7},
        {"uid not a number", line(v4Client, v4Server, "01", "x7"), client, server, std::nullopt},
        {"uid missing", "   3: " + v4Client + " " + v4Server + " 01 00000000:00000000 00:00000000 00000000\n", client,
         server, std::nullopt},
        {"inode missing",
         "   3: " + v4Client + " " + v4Server + " 01 00000000:00000000 00:00000000 00000000  1000        0\n", client,
         server, std::nullopt},
        {"address of 9 digits", line("0100007F0:C822", v4Server, "01", "1000"), client, server, std::nullopt},
        {"address not hexadecimal", line("0100007G:C822", v4Server, "01", "1000"), client, server, std::nullopt},
        {"port of 5 digits", line("0100007F:0C822", v4Server, "01", "1000"), client, server, std::nullopt},
        {"no slot", line(v4Client, v4Server, "01", "1000").substr(5), client, server, std::nullopt},
        {"malformed lines before the one sought",
         "garbage\n\n:\n   1: ::\n" + line("0100007F:XXXX", v4Server, "01", "0")
             + line(v4Client, v4Server, "01", "1003"),
         client, server, 1003},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TcpSocketOwner::find(c.table, c.local, c.remote), c.uid) << c.name;
}

// Who holds the port when ours cannot listen on 127.0.0.1.
TEST(TcpSocketOwnerTest, FindsTheListenerThatTakesLoopbackConnections)
{
    const std::string anyV6 = std::string(32, '0');
    const struct
    {
        const char *name;
        std::string table;
        std::optional<uint32_t> uid;
    } cases[] = {
        {"on 127.0.0.1", tcpHeader + line("0100007F:B8D6", "00000000:0000", "0A", "1001"), 1001},
        {"on any IPv4 address", tcpHeader + line("00000000:B8D6", "00000000:0000", "0A", "1001"), 1001},
        {"on any IPv6 address", tcpHeader + line(anyV6 + ":B8D6", anyV6 + ":0000", "0A", "1001"), 1001},
        {"on another loopback address", tcpHeader + line("0200007F:B8D6", "00000000:0000", "0A", "1001"), std::nullopt},
        {"on another port", tcpHeader + line("0100007F:B8D7", "00000000:0000", "0A", "1001"), std::nullopt},
        {"a connection from the port",
         tcpHeader + line("0100007F:B8D6", "0100007F:C822", "01", "1001")
             + line("0100007F:B8D6", "00000000:0000", "0A", "1002"),
         1002},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TcpSocketOwner::findListener(c.table, 47318), c.uid) << c.name;
}

TEST(TcpSocketOwnerTest, TheKernelNamesOurOwnConnection)
{
    const LoopbackListener listener;
    ASSERT_TRUE(listener.listening());
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(listener.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The client is a plain IPv4 socket, so its row appears in the IPv4 table with the ends named
    // below.
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    sockaddr_in own {};
    socklen_t length = sizeof own;
    // No bind was made before connect, so getsockname is the only way to learn the client port the
    // kernel chose.
    ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr *>(&own), &length), 0);

    const Endpoint server = Endpoint::fromIPv4({127, 0, 0, 1}, ntohs(address.sin_port));
    const Endpoint clientEnd = Endpoint::fromIPv4({127, 0, 0, 1}, ntohs(own.sin_port));
    EXPECT_EQ(TcpSocketOwner::lookUp(clientEnd, server), ::geteuid());
    // With the reversed direction and a port nobody uses, no row has these ends, so nothing is
    // found.
    EXPECT_EQ(TcpSocketOwner::lookUp(server, Endpoint::fromIPv4({127, 0, 0, 1}, 1)), std::nullopt);
    EXPECT_EQ(TcpSocketOwner::lookUpListener(listener.port()), ::geteuid());
    // Having ended its side it still holds the socket; once closed it holds nothing, even as root.
    ASSERT_EQ(::shutdown(client, SHUT_WR), 0);
    // After SHUT_WR the client has sent its FIN and sits in FIN_WAIT1 or FIN_WAIT2 while its
    // descriptor is still open.
    EXPECT_EQ(TcpSocketOwner::lookUp(clientEnd, server), ::geteuid());
    ::close(client);
    // Once closed, any row left behind is an orphan with inode 0 and uid 0. The inode rule keeps a
    // run as root from taking that 0 for its own uid.
    EXPECT_EQ(TcpSocketOwner::lookUp(clientEnd, server), std::nullopt);
}
