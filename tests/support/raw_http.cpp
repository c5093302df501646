/*
 * Speaks HTTP at the level of bytes over the socket primitives, as client and as server.
 * RawConnection and RawServer::Peer each gather input in their own in_, cut complete heads or
 * bodies off its front and leave the rest for the next call, so pipelined messages are not lost.
 * RawServer runs its handler on a single background thread, which its destructor wakes and joins.
 * HeldPort only listens and never accepts.
 */
#include "support/raw_http.h"

#include <algorithm>
#include <stdexcept>

#include "base/text.h"
#include "support/socket_os.h"

namespace zarvek::testing {

RawConnection::RawConnection(std::uint16_t port) : socket_(os::connectLoopback(port)) {
    if (socket_ == os::kNoSocket) {
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    }
}

RawConnection::~RawConnection() {
    close();
}

// Resetting socket_ makes a second close harmless, such as the destructor's after an explicit
// call.
void RawConnection::close() {
    os::closeSocket(socket_);
    socket_ = os::kNoSocket;
}

void RawConnection::send(std::string_view bytes) {
    if (!os::sendAll(socket_, bytes)) {
        throw std::runtime_error("send failed");
    }
}

bool RawConnection::fill(SteadyTime deadline) {
    return os::receiveSome(socket_, in_, deadline) == os::Received::Data;
}

RawResponse RawConnection::read(bool headRequest, Duration timeout) {
    // One deadline covers head and body together.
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
    // In "HTTP/1.1 200 OK" the code is the 3 characters from index 9, so 12 is the shortest usable
    // line; a shorter one leaves status 0.
    if (firstLine.size() >= 12) {
        r.status = static_cast<int>(text::parseIntSaturating(firstLine.substr(9, 3)));
    }
    // head stops before the blank line, so its last header has no line end. With no headers at all
    // pos is already beyond head.size() and the loop is skipped.
    std::size_t pos = firstLine.size() + 2;
    while (pos < head.size()) {
        auto eol = head.find("\r\n", pos);
        std::string_view line =
            head.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            // A repeated header overwrites the earlier value; a line without a colon is passed
            // over.
            r.headers[text::toLowerAscii(line.substr(0, colon))] =
                std::string(text::trim(line.substr(colon + 1)));
        }
        if (eol == std::string_view::npos) {
            break;
        }
        pos = eol + 2;
    }
    // The 4 is the blank line's "\r\n\r\n"; what remains is body or the next response.
    in_.erase(0, end + 4);
    // These responses have no body even when they carry a Content-Length, so waiting for one would
    // use up the timeout.
    if (headRequest || r.status == 204 || r.status == 304) {
        r.complete = true;
        return r;
    }
    auto length = r.headers.find("content-length");
    if (length != r.headers.end()) {
        auto want = static_cast<std::size_t>(text::parseIntSaturating(length->second));
        while (in_.size() < want && fill(deadline)) {
        }
        // With a length of 5 and "helloHTTP/1.1" in in_, the body is "hello" and "HTTP/1.1" stays
        // for the next read. If only 3 bytes came, they are returned with complete false.
        std::size_t got = std::min(want, in_.size());
        r.body = in_.substr(0, got);
        in_.erase(0, got);
        r.complete = got == want;
        return r;
    }
    while (fill(deadline)) {
    }
    r.body = std::move(in_);
    // A moved-from string has no specified content, so it is emptied explicitly.
    in_.clear();
    r.complete = true;
    return r;
}

bool RawConnection::closedByPeer(Duration timeout) {
    // Set once, so a peer that keeps sending cannot extend the wait.
    const SteadyTime deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::string dropped;
        switch (os::receiveSome(socket_, dropped, deadline)) {
            case os::Received::Data:
                break;
            case os::Received::Closed:
                return true;
            case os::Received::TimeUp:
                return false;
        }
    }
}

HeldPort::HeldPort() {
    // port_ is still 0 here, which asks for any free port.
    socket_ = os::listenLoopback(port_, 1);
    if (socket_ == os::kNoSocket) {
        throw std::runtime_error("no loopback port to hold");
    }
}

HeldPort::~HeldPort() {
    release();
}

void HeldPort::release() {
    os::closeSocket(socket_);
    socket_ = os::kNoSocket;
}

RawServer::RawServer(Handler handler) : handler_(std::move(handler)) {
    listen_ = os::listenLoopback(port_, 16);
    if (listen_ == os::kNoSocket) {
        throw std::runtime_error("raw server did not start");
    }
    // Started last, when listen_ and handler_ are ready for it. An exception leaving handler_
    // would escape the thread and terminate the program.
    thread_ = std::thread([this] {
        for (;;) {
            const os::Socket c = os::acceptConnection(listen_);
            // The destructor's wake-up connection is accepted like any other, then closed without
            // reaching the handler.
            if (c == os::kNoSocket || stopping_) {
                os::closeSocket(c);
                return;
            }
            Peer peer(c);
            handler_(peer);
            os::closeSocket(c);
        }
    });
}

RawServer::~RawServer() {
    // A connection of our own wakes the accepting thread on every system; it sees the flag and ends.
    stopping_ = true;
    os::closeSocket(os::connectLoopback(port_));
    // The join also waits for a handler still at work. listen_ is closed only afterwards because
    // the thread uses it until it ends.
    thread_.join();
    os::closeSocket(listen_);
}

std::string RawServer::Peer::readHead(Duration timeout) {
    const SteadyTime deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t end;
    while ((end = in_.find("\r\n\r\n")) == std::string::npos) {
        // Running out of time also gives an empty head; bytes received so far stay in in_ for
        // another call.
        if (os::receiveSome(socket_, in_, deadline) != os::Received::Data) {
            return {};
        }
    }
    std::string head = in_.substr(0, end + 4);
    in_.erase(0, end + 4);
    return head;
}

// A failed send is not reported to the handler.
void RawServer::Peer::send(std::string_view bytes) {
    (void)os::sendAll(socket_, bytes);
}

}  // namespace zarvek::testing
