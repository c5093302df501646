/*
 * Listens on a loopback port and starts a thread that accepts one connection, reads from it once
 * and closes it with a reset. The destructor stops that thread before it closes the listener the
 * thread polls.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "base/resetting_peer.h"

namespace zarvek::testing {

ResettingPeer::ResettingPeer() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t addrLen = sizeof addr;
    // The port in addr is still 0, so bind lets the system pick a free one, and getsockname reads
    // it back.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &addrLen) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("no listening socket on 127.0.0.1");
    }
    listener_ = fd;
    port_ = ntohs(addr.sin_port);
    // It looks for the connection in short rounds, so that the thread ends with the test whatever happens.
    thread_ = std::jthread([fd](std::stop_token stop) {
        pollfd ready{fd, POLLIN, 0};
        // A timeout or an error starts another round, so a stop request is noticed within about 20
        // ms.
        while (!stop.stop_requested() && ::poll(&ready, 1, 20) <= 0) {
        }
        const int c = stop.stop_requested() ? -1 : ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            return;
        }
        char buf[4096];
        (void)::recv(c, buf, sizeof buf, 0);
        // Lingering switched on with zero seconds makes close drop the connection with a reset
        // instead of the usual orderly end.
        linger hard{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(c);
    });
}

ResettingPeer::~ResettingPeer() {
    thread_.request_stop();
    if (thread_.joinable()) {
        thread_.join();
    }
    ::close(static_cast<int>(listener_));
}

}  // namespace zarvek::testing
