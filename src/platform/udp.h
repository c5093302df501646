#pragma once
// UDP over IPv4: name resolution under a token, a socket connected to one peer (the query client), and a
// socket bound to a local port (the test server). Every socket is closed with its object.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/clock.h"
#include "base/error.h"

namespace zarvek {

using IPv4 = std::array<std::uint8_t, 4>;

// A socket of the system: a descriptor here, a SOCKET on Windows; wide enough for both.
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// "a.b.c.d".
std::string ipText(const IPv4& ip);

// The IPv4 addresses of a host name (an address literal resolves to itself), in the resolver's order.
// Waits no longer than the token allows. An empty list is not an error here.
Result<std::vector<IPv4>> resolveIPv4(const std::string& host, const CancelToken& ctx);

// A UDP socket connected to one peer: datagrams from any other address or port never reach it.
class UdpPeerSocket {
  public:
    static Result<UdpPeerSocket> connect(const IPv4& ip, std::uint16_t port);
    UdpPeerSocket(UdpPeerSocket&& other) noexcept : socket_(other.socket_) { other.socket_ = kNoSocket; }
    UdpPeerSocket& operator=(UdpPeerSocket&& other) noexcept;
    UdpPeerSocket(const UdpPeerSocket&) = delete;
    UdpPeerSocket& operator=(const UdpPeerSocket&) = delete;
    ~UdpPeerSocket();

    Status send(std::span<const std::uint8_t> datagram, SteadyTime deadline);
    // One datagram into buffer; its length. Fails once the deadline passes.
    Result<std::size_t> receive(std::span<std::uint8_t> buffer, SteadyTime deadline);

  private:
    explicit UdpPeerSocket(SocketHandle socket) : socket_(socket) {}
    SocketHandle socket_ = kNoSocket;
};

// A UDP socket bound to 127.0.0.1 and a port (0: any free one).
class UdpBoundSocket {
  public:
    struct Datagram {
        std::vector<std::uint8_t> data;
        IPv4 fromIp{};
        std::uint16_t fromPort = 0;
    };

    static Result<UdpBoundSocket> bindLoopback(std::uint16_t port);
    UdpBoundSocket(UdpBoundSocket&& other) noexcept : socket_(other.socket_), port_(other.port_) {
        other.socket_ = kNoSocket;
    }
    UdpBoundSocket& operator=(UdpBoundSocket&& other) noexcept;
    UdpBoundSocket(const UdpBoundSocket&) = delete;
    UdpBoundSocket& operator=(const UdpBoundSocket&) = delete;
    ~UdpBoundSocket();

    std::uint16_t port() const { return port_; }
    // Waits up to `wait` for one datagram; fails with ErrorKind::Deadline when none came.
    Result<Datagram> receiveFrom(Duration wait);
    Status sendTo(std::span<const std::uint8_t> datagram, const IPv4& ip, std::uint16_t port);

  private:
    UdpBoundSocket(SocketHandle socket, std::uint16_t port) : socket_(socket), port_(port) {}
    SocketHandle socket_ = kNoSocket;
    std::uint16_t port_ = 0;
};

}  // namespace zarvek
