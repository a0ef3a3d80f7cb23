#include "platform/hook/TcpSocketOwner.h"

#include "platform/hook/PrivateFile.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <string>

namespace TcpSocketOwner {

namespace {

// The states of a peer that is talking to us or waiting for our answer. A
// peer that has only ended its sending side is in FIN_WAIT1, FIN_WAIT2 or
// CLOSING; so is one that closed its socket, but then the line is an orphan's
// (no inode) and says uid 0 whoever it was.
constexpr std::string_view connectionStates[] = {
    "01", // ESTABLISHED
    "04", // FIN_WAIT1
    "05", // FIN_WAIT2
    "08", // CLOSE_WAIT
    "0B", // CLOSING
};
constexpr std::string_view listening = "0A";
// Longer lines are not the kernel's: they are skipped.
constexpr size_t longestLine = 4096;

// The next field separated by blanks, removed from `line`.
std::string_view nextField(std::string_view &line)
{
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    const size_t end = std::min(line.find(' '), line.size());
    const std::string_view field = line.substr(0, end);
    line.remove_prefix(end);
    return field;
}

template<typename Number> bool parseNumber(std::string_view text, Number &value, int base)
{
    if (text.empty())
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size();
}

bool isHex(std::string_view text)
{
    return text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// "0100007F:0CEA" or 32 hexadecimal digits and a port. The kernel prints each
// 32-bit word of the address as a number in this machine's byte order, so
// the word's bytes in memory are the address's bytes.
std::optional<Endpoint> parseEndpoint(std::string_view text)
{
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::string_view address = text.substr(0, colon);
    const std::string_view port = text.substr(colon + 1);
    if ((address.size() != 8 && address.size() != 32) || !isHex(address) || port.size() != 4 || !isHex(port))
        return std::nullopt;
    Endpoint endpoint;
    if (!parseNumber(port, endpoint.port, 16))
        return std::nullopt;
    uint8_t *bytes = endpoint.address.data();
    if (address.size() == 8) {
        bytes[10] = 0xFF;
        bytes[11] = 0xFF;
        bytes += 12;
    }
    for (size_t word = 0; word < address.size() / 8; ++word) {
        uint32_t value = 0;
        if (!parseNumber(address.substr(word * 8, 8), value, 16))
            return std::nullopt;
        std::memcpy(bytes + word * 4, &value, sizeof value);
    }
    return endpoint;
}

// The fields of one table line that say whose socket it is.
struct Row final
{
    Endpoint own;
    Endpoint other;
    std::string_view state;
    uint32_t uid = 0;
    uint64_t inode = 0;
};

std::optional<Row> parseRow(std::string_view line)
{
    const std::string_view slot = nextField(line);
    const std::optional<Endpoint> own = parseEndpoint(nextField(line));
    const std::optional<Endpoint> other = parseEndpoint(nextField(line));
    Row row;
    row.state = nextField(line);
    for (int skipped = 0; skipped < 3; ++skipped) // queues, timer, retransmissions
        nextField(line);
    const std::string_view uid = nextField(line);
    nextField(line); // timeout
    if (!slot.ends_with(':') || !own || !other || !parseNumber(uid, row.uid, 10)
        || !parseNumber(nextField(line), row.inode, 10))
        return std::nullopt;
    row.own = *own;
    row.other = *other;
    return row;
}

using RowMatch = std::function<bool(const Row &row)>;

// The uid of the first line that parses and matches.
std::optional<uint32_t> findRow(std::string_view table, const RowMatch &matches)
{
    while (!table.empty()) {
        const size_t end = std::min(table.find('\n'), table.size());
        const std::optional<Row> row = parseRow(table.substr(0, end));
        if (row && matches(*row))
            return row->uid;
        table.remove_prefix(std::min(end + 1, table.size()));
    }
    return std::nullopt;
}

std::optional<uint32_t> lookUpIn(const std::string &path, const RowMatch &matches)
{
    try {
        const PrivateFile::Descriptor fd = PrivateFile::openForReading(path);
        // Read in pieces and searched line by line: on a busy machine the
        // table is long and the socket usually near its end.
        std::string pending;
        char chunk[65536];
        while (const size_t count = PrivateFile::readSome(fd, chunk, sizeof chunk, path)) {
            pending.append(chunk, count);
            const size_t lastLineEnd = pending.rfind('\n');
            if (lastLineEnd == std::string::npos) {
                if (pending.size() > longestLine)
                    pending.clear();
                continue;
            }
            if (const auto uid = findRow(std::string_view(pending).substr(0, lastLineEnd), matches))
                return uid;
            pending.erase(0, lastLineEnd + 1);
        }
        return findRow(pending, matches);
    } catch (const std::system_error &) {
        return std::nullopt;
    }
}

std::optional<uint32_t> lookUpInBoth(const RowMatch &matches)
{
    if (const auto uid = lookUpIn("/proc/net/tcp", matches))
        return uid;
    return lookUpIn("/proc/net/tcp6", matches);
}

RowMatch connection(const Endpoint &local, const Endpoint &remote)
{
    return [local, remote](const Row &row) {
        return row.own == local && row.other == remote && std::ranges::count(connectionStates, row.state) != 0
            && row.inode != 0;
    };
}

// A listener on this port that takes 127.0.0.1's connections: bound to it or to any address.
RowMatch loopbackListener(uint16_t port)
{
    const Endpoint loopback = Endpoint::fromIPv4({127, 0, 0, 1}, port);
    const Endpoint anyIPv4 = Endpoint::fromIPv4({0, 0, 0, 0}, port);
    const Endpoint anyIPv6 = Endpoint {{}, port};
    return [=](const Row &row) {
        return row.state == listening && (row.own == loopback || row.own == anyIPv4 || row.own == anyIPv6);
    };
}

} // namespace

Endpoint Endpoint::fromIPv4(std::array<uint8_t, 4> address, uint16_t port)
{
    Endpoint endpoint;
    endpoint.address[10] = 0xFF;
    endpoint.address[11] = 0xFF;
    std::memcpy(endpoint.address.data() + 12, address.data(), address.size());
    endpoint.port = port;
    return endpoint;
}

std::optional<uint32_t> find(std::string_view table, const Endpoint &local, const Endpoint &remote)
{
    return findRow(table, connection(local, remote));
}

std::optional<uint32_t> lookUp(const Endpoint &local, const Endpoint &remote)
{
    return lookUpInBoth(connection(local, remote));
}

std::optional<uint32_t> findListener(std::string_view table, uint16_t port)
{
    return findRow(table, loopbackListener(port));
}

std::optional<uint32_t> lookUpListener(uint16_t port)
{
    return lookUpInBoth(loopbackListener(port));
}

} // namespace TcpSocketOwner
