/*
 * Blocking IPv4 TCP sockets on the loopback address, made with Winsock and handed out as the
 * portable Socket type, with kNoSocket for a failure. Connecting and listening start Winsock
 * before they make a socket; the other functions work on a socket made that way and do not start
 * it again. The caller owns each socket it gets and ends it with closeSocket.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

#include "support/socket_os.h"

namespace zarvek::testing::os {

namespace {

// Winsock needs one start-up per process before the first socket; it stays up until the process ends.
void startWinsock() {
    // The local static runs the lambda once, even when several threads arrive together. Its result
    // is not passed on: after a failed start-up no socket can be made, and the callers then return
    // kNoSocket.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

SOCKET asSocket(Socket s) {
    return static_cast<SOCKET>(s);
}

Socket fromSocket(SOCKET s) {
    return s == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(s);
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// A socket no child process inherits.
SOCKET newSocket() {
    return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

}  // namespace

Socket connectLoopback(std::uint16_t port) {
    startWinsock();
    const SOCKET s = newSocket();
    if (s == INVALID_SOCKET) {
        return kNoSocket;
    }
    sockaddr_in addr = loopback(port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::closesocket(s);
        return kNoSocket;
    }
    return fromSocket(s);
}

Socket listenLoopback(std::uint16_t& port, int backlog) {
    startWinsock();
    const SOCKET s = newSocket();
    if (s == INVALID_SOCKET) {
        return kNoSocket;
    }
    // Nobody else may bind the port while it is held, whatever options they set.
    BOOL exclusive = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive);
    sockaddr_in addr = loopback(port);
    int len = sizeof addr;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, backlog) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::closesocket(s);
        return kNoSocket;
    }
    // With port 0 bind picks a free port, and getsockname has just put the chosen number into
    // addr. On a failure the caller's port keeps its value.
    port = ntohs(addr.sin_port);
    return fromSocket(s);
}

Socket acceptConnection(Socket listener) {
    return fromSocket(::accept(asSocket(listener), nullptr, nullptr));
}

bool sendAll(Socket socket, std::string_view bytes) {
    while (!bytes.empty()) {
        // send takes its length as an int, so a long text goes out in pieces of at most 1 MiB. It
        // may accept less than a piece, so only the n bytes it took are dropped.
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
        const int n = ::send(asSocket(socket), bytes.data(), chunk, 0);
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

Received receiveSome(Socket socket, std::string& into, SteadyTime deadline) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    WSAPOLLFD p{asSocket(socket), POLLRDNORM, 0};
    // A deadline already past becomes 0, which still picks up data that has arrived; a negative
    // timeout would wait without end.
    if (::WSAPoll(&p, 1, static_cast<INT>(std::max<std::int64_t>(ms.count(), 0))) <= 0) {
        return Received::TimeUp;
    }
    char buffer[65536];
    const int n = ::recv(asSocket(socket), buffer, sizeof buffer, 0);
    if (n <= 0) {
        return Received::Closed;
    }
    into.append(buffer, static_cast<std::size_t>(n));
    return Received::Data;
}

void closeSocket(Socket socket) {
    if (socket != kNoSocket) {
        ::closesocket(asSocket(socket));
    }
}

}  // namespace zarvek::testing::os
