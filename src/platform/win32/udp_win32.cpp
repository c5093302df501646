// UDP on Winsock, with the semantics of the other half: non-blocking sockets, each wait bounded by select.

#include <winsock2.h>
// after winsock2.h
#include <mswsock.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "platform/resolver.h"
#include "platform/udp.h"
#include "platform/win32/kernel_handle_win32.h"

#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace zarvek {

namespace {

// Winsock is started once for the process and never stopped: sockets may live until the process ends.
Status winsockStarted() {
    static const int started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0) {
        return fail(win32::systemError("сеть недоступна", static_cast<std::uint32_t>(started)));
    }
    return {};
}

Error socketError(std::string_view what, int code) {
    return win32::systemError(what, static_cast<std::uint32_t>(code));
}

SOCKET native(SocketHandle s) {
    return static_cast<SOCKET>(s);
}

sockaddr_in socketAddress(const IPv4& ip, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    std::memcpy(&sa.sin_addr, ip.data(), 4);
    return sa;
}

// A non-blocking UDP socket that no started program inherits.
Result<SOCKET> openSocket() {
    ZTRY(winsockStarted());
    win32::OwnedSocket s(
        ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
    if (!s.valid()) {
        return fail(socketError("не удалось открыть сокет", ::WSAGetLastError()));
    }
    u_long nonBlocking = 1;
    if (::ioctlsocket(s.get(), FIONBIO, &nonBlocking) != 0) {
        return fail(socketError("не удалось открыть сокет", ::WSAGetLastError()));
    }
    return static_cast<SOCKET>(s.release());
}

// Waits until the socket is ready to read (or to write) or the deadline passes.
Status waitReady(SOCKET s, bool forWrite, SteadyTime deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        long long us = std::clamp<long long>(left.count(), 0, 60'000'000);
        timeval timeout{static_cast<long>(us / 1'000'000), static_cast<long>(us % 1'000'000)};
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        int n = ::select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, nullptr, &timeout);
        if (n > 0) {
            return {};
        }
        if (n < 0) {
            return fail(socketError("ошибка сокета", ::WSAGetLastError()));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return fail(Error("истекло время ожидания", ErrorKind::Deadline));
        }
    }
}

}  // namespace

namespace platform {

LookupAnswer lookUpIPv4(const std::string& host) {
    if (!winsockStarted()) {
        return LookupAnswer{WSANOTINITIALISED, {}};
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    LookupAnswer answer;
    answer.code = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    for (addrinfo* a = answer.code == 0 ? found : nullptr; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
            IPv4 ip;
            std::memcpy(ip.data(), &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, 4);
            answer.addresses.push_back(ip);
        }
    }
    if (found != nullptr) {
        ::freeaddrinfo(found);
    }
    return answer;
}

std::string lookupErrorText(int code) {
    return win32::errorText(static_cast<std::uint32_t>(code));
}

}  // namespace platform

UdpPeerSocket& UdpPeerSocket::operator=(UdpPeerSocket&& other) noexcept {
    if (this != &other) {
        win32::OwnedSocket::take(socket_).reset();
        socket_ = std::exchange(other.socket_, kNoSocket);
    }
    return *this;
}

UdpPeerSocket::~UdpPeerSocket() {
    win32::OwnedSocket::take(socket_).reset();
}

Result<UdpPeerSocket> UdpPeerSocket::connect(const IPv4& ip, std::uint16_t port) {
    SOCKET s = ZTRY(openSocket());
    UdpPeerSocket socket(static_cast<SocketHandle>(s));
    sockaddr_in sa = socketAddress(ip, port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        return fail(socketError(fmt::format("не удалось подключиться к {}:{}", ipText(ip), port),
                                ::WSAGetLastError()));
    }
    return socket;
}

Status UdpPeerSocket::send(std::span<const std::uint8_t> datagram, SteadyTime deadline) {
    for (;;) {
        int n = ::send(native(socket_), reinterpret_cast<const char*>(datagram.data()),
                       static_cast<int>(datagram.size()), 0);
        if (n == static_cast<int>(datagram.size())) {
            return {};
        }
        if (n >= 0) {
            return fail(Error("запрос отправлен не целиком"));
        }
        int error = ::WSAGetLastError();
        if (error != WSAEWOULDBLOCK) {
            return fail(socketError("не удалось отправить запрос", error));
        }
        ZTRY(waitReady(native(socket_), true, deadline));
    }
}

Result<std::size_t> UdpPeerSocket::receive(std::span<std::uint8_t> buffer, SteadyTime deadline) {
    for (;;) {
        int n = ::recv(native(socket_), reinterpret_cast<char*>(buffer.data()),
                       static_cast<int>(buffer.size()), 0);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        int error = ::WSAGetLastError();
        if (error == WSAEMSGSIZE) {
            return buffer.size();  // cut to the buffer, the rest discarded, as the other half does
        }
        if (error != WSAEWOULDBLOCK) {
            return fail(socketError("не удалось прочитать ответ", error));
        }
        ZTRY(waitReady(native(socket_), false, deadline));
    }
}

UdpBoundSocket& UdpBoundSocket::operator=(UdpBoundSocket&& other) noexcept {
    if (this != &other) {
        win32::OwnedSocket::take(socket_).reset();
        socket_ = std::exchange(other.socket_, kNoSocket);
        port_ = other.port_;
    }
    return *this;
}

UdpBoundSocket::~UdpBoundSocket() {
    win32::OwnedSocket::take(socket_).reset();
}

Result<UdpBoundSocket> UdpBoundSocket::bindLoopback(std::uint16_t port) {
    SOCKET s = ZTRY(openSocket());
    UdpBoundSocket socket(static_cast<SocketHandle>(s), port);
    // Windows reports an earlier answer's "port unreachable" as a failure of the next receive; a server
    // must go on hearing the others.
    BOOL report = FALSE;
    DWORD unused = 0;
    ::WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &unused, nullptr, nullptr);
    // Nobody else may bind the same port beside us and read our requests.
    BOOL exclusive = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive);
    sockaddr_in sa = socketAddress({127, 0, 0, 1}, port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        return fail(socketError(fmt::format("не удалось занять порт {}", port), ::WSAGetLastError()));
    }
    int len = sizeof sa;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        return fail(socketError("не удалось узнать порт", ::WSAGetLastError()));
    }
    socket.port_ = ntohs(sa.sin_port);
    return socket;
}

Result<UdpBoundSocket::Datagram> UdpBoundSocket::receiveFrom(Duration wait) {
    SteadyTime deadline = std::chrono::steady_clock::now() + wait;
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        sockaddr_in from{};
        int len = sizeof from;
        int n = ::recvfrom(native(socket_), reinterpret_cast<char*>(buffer.data()),
                           static_cast<int>(buffer.size()), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n >= 0) {
            Datagram d;
            buffer.resize(static_cast<std::size_t>(n));
            d.data = std::move(buffer);
            std::memcpy(d.fromIp.data(), &from.sin_addr, 4);
            d.fromPort = ntohs(from.sin_port);
            return d;
        }
        int error = ::WSAGetLastError();
        if (error != WSAEWOULDBLOCK) {
            return fail(socketError("не удалось прочитать запрос", error));
        }
        ZTRY(waitReady(native(socket_), false, deadline));
    }
}

Status UdpBoundSocket::sendTo(std::span<const std::uint8_t> datagram, const IPv4& ip, std::uint16_t port) {
    sockaddr_in sa = socketAddress(ip, port);
    int n = ::sendto(native(socket_), reinterpret_cast<const char*>(datagram.data()),
                     static_cast<int>(datagram.size()), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (n != static_cast<int>(datagram.size())) {
        return fail(socketError("не удалось отправить ответ", n < 0 ? ::WSAGetLastError() : WSAEMSGSIZE));
    }
    return {};
}

}  // namespace zarvek
