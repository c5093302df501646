#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/socket_os.h"

namespace zarvek::testing::os {

Socket connectLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return kNoSocket;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return kNoSocket;
    }
    return fd;
}

// With port 0 the system picks a free one. getsockname then reads the choice back, and port is
// written only on success.
Socket listenLoopback(std::uint16_t& port, int backlog) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return kNoSocket;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return kNoSocket;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

Socket acceptConnection(Socket listener) {
    for (;;) {
        const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
        // An interrupted accept is tried again; other errors end the wait with kNoSocket.
        if (fd >= 0 || errno != EINTR) {
            return fd < 0 ? kNoSocket : fd;
        }
    }
}

bool sendAll(Socket socket, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // by default end the whole test program.
        const ssize_t n = ::send(static_cast<int>(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        // send may take only part: if 6 of 10 bytes went out, the next turn sends the last 4.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

Received receiveSome(Socket socket, std::string& into, SteadyTime deadline) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{static_cast<int>(socket), POLLIN, 0};
    // Clamped at 0 because poll takes a negative timeout as no limit.
    if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(ms.count(), 0))) <= 0) {
        return Received::TimeUp;
    }
    char buffer[65536];
    const ssize_t n = ::recv(static_cast<int>(socket), buffer, sizeof buffer, 0);
    // 0 is the peer's orderly end and -1 an error such as a reset; both count as Closed.
    if (n <= 0) {
        return Received::Closed;
    }
    into.append(buffer, static_cast<std::size_t>(n));
    return Received::Data;
}

// Accepts kNoSocket and does nothing, so owners can close without checking first.
void closeSocket(Socket socket) {
    if (socket >= 0) {
        ::close(static_cast<int>(socket));
    }
}

}  // namespace zarvek::testing::os
