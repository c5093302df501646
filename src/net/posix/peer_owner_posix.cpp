// The owner of a loopback peer on Linux: the kernel's socket diagnostics, or its table of TCP sockets.

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "base/file.h"
#include "base/posix/owned_fd.h"
#include "net/peer_owner.h"

namespace zarvek::net {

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

// What the kernel's socket diagnostics said: the owner, no such socket, or no answer at all (the
// diagnostics are not available here).
struct DiagnosticsAnswer {
    bool answered = false;
    std::optional<std::uint32_t> owner;
};

// Asks the kernel's socket diagnostics for the one socket: fast however many sockets the machine has.
DiagnosticsAnswer ownerByDiagnostics(const Endpoint& peer, const Endpoint& local) {
    OwnedFd diagnostics(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diagnostics.valid()) {
        return {};
    }
    const int fd = diagnostics.get();
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    ask.request.sdiag_family = AF_INET;
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = ~0u;
    // The peer's socket: its own end is the peer, its other end is us.
    ask.request.id.idiag_sport = htons(peer.port);
    ask.request.id.idiag_dport = htons(local.port);
    ask.request.id.idiag_src[0] = htonl(peer.address);
    ask.request.id.idiag_dst[0] = htonl(local.address);
    ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof ask)) {
        return {};
    }
    alignas(nlmsghdr) char answer[8192];
    ssize_t n = ::recv(fd, answer, sizeof answer, 0);
    if (n < static_cast<ssize_t>(sizeof(nlmsghdr))) {
        return {};
    }
    auto* header = reinterpret_cast<nlmsghdr*>(answer);
    if (!NLMSG_OK(header, static_cast<unsigned>(n))) {
        return {};
    }
    if (header->nlmsg_type == NLMSG_ERROR && header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
        // The kernel knows no such socket: the peer is gone. Any other error means no diagnostics here.
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        return error->error == -ENOENT ? DiagnosticsAnswer{true, std::nullopt} : DiagnosticsAnswer{};
    }
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        return {};
    }
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    if (found->id.idiag_sport != htons(peer.port) || found->id.idiag_dport != htons(local.port) ||
        found->id.idiag_src[0] != htonl(peer.address) || found->id.idiag_dst[0] != htonl(local.address)) {
        return {true, std::nullopt};
    }
    return {true, found->idiag_uid};
}

// The same from the kernel's table of every IPv4 TCP socket, where the diagnostics are not available.
std::optional<std::uint32_t> ownerByTable(const Endpoint& peer, const Endpoint& local) {
    // The table lists every IPv4 TCP socket: "sl local rem st tx:rx tr:when retrnsmt uid ...". The peer's
    // socket is the one whose own end is the peer and whose other end is us.
    auto table = readFile("/proc/net/tcp", 64 << 20);
    if (!table) {
        return std::nullopt;
    }
    const std::uint32_t peerAddress = htonl(peer.address);
    const std::uint16_t peerPort = peer.port;
    const std::uint32_t localAddress = htonl(local.address);
    const std::uint16_t localPort = local.port;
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

std::optional<std::uint32_t> ownerUid(const Endpoint& peer, const Endpoint& local) {
    DiagnosticsAnswer asked = ownerByDiagnostics(peer, local);
    return asked.answered ? asked.owner : ownerByTable(peer, local);
}

}  // namespace

std::optional<std::string> currentUser() {
    return std::to_string(::geteuid());
}

std::optional<std::string> peerSocketOwner(const Endpoint& peer, const Endpoint& local) {
    auto uid = ownerUid(peer, local);
    return uid ? std::optional(std::to_string(*uid)) : std::nullopt;
}

bool peerOwnersUnlisted() {
    return false;  // the kernel lists the owner of every socket
}

bool isUser(const std::string& owner, const std::optional<std::string>& user) {
    return owner == user.value_or(std::to_string(::geteuid()));
}

}  // namespace zarvek::net
