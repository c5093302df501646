/*
 * Sends and receives IPv4 datagrams with deadlines, and looks up host names. UdpPeerSocket talks
 * to one fixed peer, UdpBoundSocket answers anyone who reaches its loopback port; both own a
 * non-blocking descriptor and close it when destroyed. Their waiting calls share one pattern: try
 * the system call first, and only when it would block, sleep in waitReady() and try again. Data
 * already there is therefore delivered even when the deadline has passed.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "base/file.h"
#include "base/posix/owned_fd.h"
#include "platform/resolver.h"
#include "platform/udp.h"

namespace zarvek {

namespace {

Error socketError(std::string_view what, int code) {
    return Error(fmt::format("{}: {}", what, systemErrorText(code)));
}

// The port goes in network byte order; the address bytes are copied as they stand, first octet
// first.
sockaddr_in socketAddress(const IPv4& ip, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    std::memcpy(&sa.sin_addr, ip.data(), 4);
    return sa;
}

// Milliseconds until the deadline for poll(), never negative.
int pollTimeout(SteadyTime deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        return 0;
    }
    // The cast drops fractions, so 2.7 ms left counts as 2 and is raised to 3, lest poll() wake
    // too early. The cap keeps the value within int; waitReady() simply polls again for longer
    // waits.
    return left.count() > 60000 ? 60000 : static_cast<int>(left.count()) + 1;
}

// Waits until fd is ready for `events` or the deadline passes.
Status waitReady(int fd, short events, SteadyTime deadline) {
    for (;;) {
        int timeout = pollTimeout(deadline);
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, timeout);
        // This includes POLLERR and POLLHUP, which poll() reports unasked; the caller's next
        // system call then fetches the actual error.
        if (n > 0) {
            return {};
        }
        if (n < 0 && errno != EINTR) {
            return fail(socketError("ошибка сокета", errno));
        }
        // A poll() that timed out does not prove that the deadline passed: pollTimeout() caps long
        // waits and gives 0 for the last part of a millisecond. The clock decides.
        if (n == 0 && std::chrono::steady_clock::now() >= deadline) {
            return fail(Error("истекло время ожидания", ErrorKind::Deadline));
        }
    }
}

}  // namespace

namespace platform {

LookupAnswer lookUpIPv4(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // One socket type keeps getaddrinfo() from listing each address once per type.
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
    // Lookup codes are a numbering of their own, apart from errno, so systemErrorText() would not
    // fit them.
    return ::gai_strerror(code);
}

}  // namespace platform

UdpPeerSocket& UdpPeerSocket::operator=(UdpPeerSocket&& other) noexcept {
    // Moving a socket onto itself must not close it. Otherwise the old descriptor is closed first,
    // and `other` is left with kNoSocket so that its destructor does not close the one taken over.
    if (this != &other) {
        OwnedFd::take(socket_).reset();
        socket_ = std::exchange(other.socket_, kNoSocket);
    }
    return *this;
}

UdpPeerSocket::~UdpPeerSocket() {
    OwnedFd::take(socket_).reset();
}

Result<UdpPeerSocket> UdpPeerSocket::connect(const IPv4& ip, std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return fail(socketError("не удалось открыть сокет", errno));
    }
    // Owns the descriptor from here on, so the failure below closes it too.
    UdpPeerSocket socket(fd);
    sockaddr_in sa = socketAddress(ip, port);
    // For UDP this sends nothing: it fixes the peer, so send() needs no address and the kernel
    // drops datagrams from other senders. Success does not mean that anyone listens there.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        return fail(socketError(fmt::format("не удалось подключиться к {}:{}", ipText(ip), port), errno));
    }
    return socket;
}

Status UdpPeerSocket::send(std::span<const std::uint8_t> datagram, SteadyTime deadline) {
    for (;;) {
        ssize_t n = ::send(static_cast<int>(socket_), datagram.data(), datagram.size(), MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(datagram.size())) {
            return {};
        }
        if (n >= 0) {
            return fail(Error("запрос отправлен не целиком"));
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return fail(socketError("не удалось отправить запрос", errno));
        }
        ZTRY(waitReady(static_cast<int>(socket_), POLLOUT, deadline));
    }
}

Result<std::size_t> UdpPeerSocket::receive(std::span<std::uint8_t> buffer, SteadyTime deadline) {
    for (;;) {
        // A datagram longer than the buffer is cut to it; the rest of it is discarded by the kernel.
        ssize_t n = ::recv(static_cast<int>(socket_), buffer.data(), buffer.size(), 0);
        // Zero is an empty datagram, not the end of a stream as it would be with TCP.
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return fail(socketError("не удалось прочитать ответ", errno));
        }
        ZTRY(waitReady(static_cast<int>(socket_), POLLIN, deadline));
    }
}

UdpBoundSocket& UdpBoundSocket::operator=(UdpBoundSocket&& other) noexcept {
    if (this != &other) {
        OwnedFd::take(socket_).reset();
        socket_ = std::exchange(other.socket_, kNoSocket);
        port_ = other.port_;
    }
    return *this;
}

UdpBoundSocket::~UdpBoundSocket() {
    OwnedFd::take(socket_).reset();
}

Result<UdpBoundSocket> UdpBoundSocket::bindLoopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return fail(socketError("не удалось открыть сокет", errno));
    }
    UdpBoundSocket socket(fd, port);
    sockaddr_in sa = socketAddress({127, 0, 0, 1}, port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        return fail(socketError(fmt::format("не удалось занять порт {}", port), errno));
    }
    // Port 0 lets the kernel pick a free port, so the real number is read back from the socket.
    socklen_t len = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        return fail(socketError("не удалось узнать порт", errno));
    }
    socket.port_ = ntohs(sa.sin_port);
    return socket;
}

Result<UdpBoundSocket::Datagram> UdpBoundSocket::receiveFrom(Duration wait) {
    // Fixed once, so that interruptions and repeated tries do not lengthen the wait.
    SteadyTime deadline = std::chrono::steady_clock::now() + wait;
    // More than the largest UDP payload over IPv4, 65507 bytes, so no datagram is cut.
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(static_cast<int>(socket_), buffer.data(), buffer.size(), 0,
                               reinterpret_cast<sockaddr*>(&from), &len);
        if (n >= 0) {
            Datagram d;
            buffer.resize(static_cast<std::size_t>(n));
            d.data = std::move(buffer);
            std::memcpy(d.fromIp.data(), &from.sin_addr, 4);
            d.fromPort = ntohs(from.sin_port);
            return d;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return fail(socketError("не удалось прочитать запрос", errno));
        }
        ZTRY(waitReady(static_cast<int>(socket_), POLLIN, deadline));
    }
}

Status UdpBoundSocket::sendTo(std::span<const std::uint8_t> datagram, const IPv4& ip, std::uint16_t port) {
    sockaddr_in sa = socketAddress(ip, port);
    // A single try without waiting: a full send buffer is reported as a failure.
    ssize_t n = ::sendto(static_cast<int>(socket_), datagram.data(), datagram.size(), MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (n != static_cast<ssize_t>(datagram.size())) {
        // A short count sets no errno, so EMSGSIZE is reported in its place.
        return fail(socketError("не удалось отправить ответ", n < 0 ? errno : EMSGSIZE));
    }
    return {};
}

}  // namespace zarvek
