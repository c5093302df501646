#include "net/peer_owner.h"

#include <netinet/in.h>

#include <charconv>
#include <string_view>

#include "base/file.h"

namespace zarvek {

namespace {

// "0100007F:1F90": the address as the kernel prints its 32-bit value, and the port in host order.
bool parseEndpoint(std::string_view text, std::uint32_t& address, std::uint16_t& port) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    auto a = std::from_chars(text.data(), text.data() + colon, address, 16);
    auto p = std::from_chars(text.data() + colon + 1, text.data() + text.size(), port, 16);
    return a.ec == std::errc() && a.ptr == text.data() + colon && p.ec == std::errc() &&
           p.ptr == text.data() + text.size();
}

// The next field of a line, blanks skipped.
std::string_view nextField(std::string_view& line) {
    std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    std::size_t end = line.find(' ');
    std::string_view field = line.substr(0, end);
    line = end == std::string_view::npos ? std::string_view() : line.substr(end);
    return field;
}

}  // namespace

std::optional<std::uint32_t> peerSocketOwner(const sockaddr_in& peer, const sockaddr_in& local) {
    // The table lists every IPv4 TCP socket: "sl local rem st tx:rx tr:when retrnsmt uid ...". The peer's
    // socket is the one whose own end is the peer and whose other end is us.
    auto table = readFile("/proc/net/tcp", 64 << 20);
    if (!table) {
        return std::nullopt;
    }
    const std::uint32_t peerAddress = peer.sin_addr.s_addr;
    const std::uint16_t peerPort = ntohs(peer.sin_port);
    const std::uint32_t localAddress = local.sin_addr.s_addr;
    const std::uint16_t localPort = ntohs(local.sin_port);
    std::string_view rest = *table;
    bool header = true;
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (header) {
            header = false;
            continue;
        }
        std::string_view fields[8];
        for (auto& f : fields) {
            f = nextField(line);
        }
        std::uint32_t ownAddress = 0, otherAddress = 0;
        std::uint16_t ownPort = 0, otherPort = 0;
        if (!parseEndpoint(fields[1], ownAddress, ownPort) ||
            !parseEndpoint(fields[2], otherAddress, otherPort)) {
            continue;
        }
        if (ownAddress == peerAddress && ownPort == peerPort && otherAddress == localAddress &&
            otherPort == localPort) {
            std::uint32_t uid = 0;
            auto r = std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), uid);
            if (r.ec != std::errc()) {
                return std::nullopt;
            }
            return uid;
        }
    }
    return std::nullopt;
}

}  // namespace zarvek
