/*
 * Speaks HTTP over plain blocking sockets, as a client in RawConnection and as a server in
 * RawServer. Both reading sides collect bytes in a buffer, cut a message off its front at the
 * blank line and keep the rest for the next call. A timeout becomes one deadline at the start of a
 * call, so bytes that trickle in cannot stretch it. The server runs its handler on its own thread,
 * which the destructor stops and joins.
 */
#include "support/raw_http.h"

#include <algorithm>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/text.h"

namespace zarvek::testing {

RawConnection::RawConnection(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    }
}

RawConnection::~RawConnection() {
    close();
}

void RawConnection::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Lets close be called twice, as when a test closes and the destructor follows.
        fd_ = -1;
    }
}

void RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would by
        // default end the test process. A send may also take only part of the bytes, hence the
        // loop.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            throw std::runtime_error("send failed");
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

bool RawConnection::fill(SteadyTime deadline) {
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    // A negative timeout would make poll wait without end. With 0 it still picks up bytes that
    // have already arrived.
    if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(ms.count(), 0))) <= 0) {
        return false;
    }
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
        return false;
    }
    in_.append(buf, static_cast<std::size_t>(n));
    return true;
}

RawResponse RawConnection::read(bool headRequest, Duration timeout) {
    const SteadyTime deadline = std::chrono::steady_clock::now() + timeout;
    RawResponse r;
    std::size_t end = std::string::npos;
    while ((end = in_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill(deadline)) {
            return r;
        }
    }
    std::string_view head(in_.data(), end);
    auto firstLine = head.substr(0, head.find("\r\n"));
    // In "HTTP/1.1 200 OK" the code is at 9 to 11, so the line needs at least 12 characters.
    if (firstLine.size() >= 12) {
        r.status = static_cast<int>(text::parseIntSaturating(firstLine.substr(9, 3)));
    }
    std::size_t pos = firstLine.size() + 2;
    while (pos < head.size()) {
        auto eol = head.find("\r\n", pos);
        std::string_view line =
            head.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            r.headers[text::toLowerAscii(line.substr(0, colon))] =
                std::string(text::trim(line.substr(colon + 1)));
        }
        if (eol == std::string_view::npos) {
            break;
        }
        pos = eol + 2;
    }
    // `head` and the lines cut from it point into in_, so parsing must be over before this erase.
    in_.erase(0, end + 4);
    // HTTP gives these answers no body even if they carry a Content-Length.
    if (headRequest || r.status == 204 || r.status == 304) {
        r.complete = true;
        return r;
    }
    auto length = r.headers.find("content-length");
    if (length != r.headers.end()) {
        auto want = static_cast<std::size_t>(text::parseIntSaturating(length->second));
        while (in_.size() < want && fill(deadline)) {
        }
        // With a length of 10 and 25 bytes waiting, 10 become the body and 15 stay for the next
        // read; with only 4 by the deadline, `complete` is false.
        std::size_t got = std::min(want, in_.size());
        r.body = in_.substr(0, got);
        in_.erase(0, got);
        r.complete = got == want;
        return r;
    }
    while (fill(deadline)) {
    }
    r.body = std::move(in_);
    in_.clear();
    r.complete = true;
    return r;
}

bool RawConnection::closedByPeer(Duration timeout) {
    const SteadyTime deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                        std::chrono::steady_clock::now());
        if (ms.count() <= 0) {
            return false;
        }
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(ms.count())) <= 0) {
            return false;
        }
        char buf[65536];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            return true;
        }
    }
}

RawServer::RawServer(Handler handler) : handler_(std::move(handler)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Port 0 lets the system choose a free one, which getsockname then reads back. Listening
    // starts before the thread does, so clients can connect as soon as the constructor returns.
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_, 16) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw std::runtime_error("raw server did not start");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
        for (;;) {
            int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                return;  // the listening socket was shut down
            }
            // Peer does not own the socket: the connection closes when the handler returns, and
            // the next is accepted only then.
            Peer peer(c);
            handler_(peer);
            ::close(c);
        }
    });
}

// shutdown wakes the thread from accept4; the socket is closed only after the join, so its number
// cannot be reused while the thread may still use it. A handler in progress is waited for.
RawServer::~RawServer() {
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
}

std::string RawServer::Peer::readHead(Duration timeout) {
    const SteadyTime deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t end;
    while ((end = in_.find("\r\n\r\n")) == std::string::npos) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                        std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        if (ms.count() <= 0 || ::poll(&p, 1, static_cast<int>(ms.count())) <= 0) {
            return {};
        }
        char buf[8192];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            return {};
        }
        in_.append(buf, static_cast<std::size_t>(n));
    }
    std::string head = in_.substr(0, end + 4);
    in_.erase(0, end + 4);
    return head;
}

void RawServer::Peer::send(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            // Returns quietly, because an exception that left the server thread would end the
            // whole test process.
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace zarvek::testing
