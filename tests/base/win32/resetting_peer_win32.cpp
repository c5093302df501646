#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>

#include "base/resetting_peer.h"

namespace zarvek::testing {

ResettingPeer::ResettingPeer() {
    WSADATA data{};
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        throw std::runtime_error("no Winsock");
    }
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int addrLen = sizeof addr;
    if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(s, 4) != 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &addrLen) != 0) {
        if (s != INVALID_SOCKET) {
            ::closesocket(s);
        }
        ::WSACleanup();
        throw std::runtime_error("no listening socket on 127.0.0.1");
    }
    listener_ = static_cast<std::intptr_t>(s);
    port_ = ntohs(addr.sin_port);
    // It looks for the connection in short rounds, so that the thread ends with the test whatever happens.
    thread_ = std::jthread([s](std::stop_token stop) {
        WSAPOLLFD ready{s, POLLRDNORM, 0};
        while (!stop.stop_requested() && ::WSAPoll(&ready, 1, 20) <= 0) {
        }
        const SOCKET c = stop.stop_requested() ? INVALID_SOCKET : ::accept(s, nullptr, nullptr);
        if (c == INVALID_SOCKET) {
            return;
        }
        char buf[4096];
        (void)::recv(c, buf, sizeof buf, 0);
        linger hard{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
        ::closesocket(c);
    });
}

ResettingPeer::~ResettingPeer() {
    thread_.request_stop();
    if (thread_.joinable()) {
        thread_.join();
    }
    ::closesocket(static_cast<SOCKET>(listener_));
    ::WSACleanup();
}

}  // namespace zarvek::testing
