// The loopback server's sockets on Winsock. A shutdown does not end a wait on another thread here, so
// every socket is non-blocking and tied by WSAEventSelect to an event the system sets when the socket may
// have become readable, writable or closed, or has a connection to accept; a wait watches that event
// beside a second one that interrupt() sets.

// Winsock before the rest of the system headers, which would otherwise bring in its old version.
#include <winsock2.h>

#include <windows.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <climits>

#include "base/file.h"
#include "base/win32/owned_handle.h"
#include "net/http_syntax.h"
#include "net/socket.h"

namespace zarvek::net {

namespace {

// Winsock is started once for the process and left running until it ends.
bool winsockStarted() {
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

Error socketReason(int code) {
    return Error(systemErrorText(code));
}

Error lastSocketReason() {
    return socketReason(::WSAGetLastError());
}

Endpoint endpointOf(const sockaddr_in& address) {
    return Endpoint{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

sockaddr_in loopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

Result<Endpoint> nameOf(SOCKET socket, bool peer) {
    sockaddr_in address{};
    int length = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if ((peer ? ::getpeername(socket, raw, &length) : ::getsockname(socket, raw, &length)) != 0) {
        return fail(lastSocketReason());
    }
    return endpointOf(address);
}

// A socket made here is not handed down to the programs the launcher starts.
SOCKET newTcpSocket() {
    return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

// What a socket and its two events share between the stream and the listening kind.
struct Watched {
    zarvek::win32::OwnedSocket socket;
    WSAEVENT network = WSA_INVALID_EVENT;  // Winsock's own kind of event, closed by Winsock
    zarvek::win32::OwnedHandle wake;       // manual reset: once set, every later wait ends at once too
    std::atomic<bool> interrupted{false};

    ~Watched() {
        if (network != WSA_INVALID_EVENT) {
            ::WSACloseEvent(network);
        }
    }

    // Ties the socket to its events, which also makes it non-blocking.
    Status watch(long networkEvents) {
        network = ::WSACreateEvent();
        wake = zarvek::win32::OwnedHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (network == WSA_INVALID_EVENT || !wake.valid()) {
            return fail(socketReason(static_cast<int>(::GetLastError())));
        }
        if (::WSAEventSelect(socket.get(), network, networkEvents) != 0) {
            return fail(lastSocketReason());
        }
        return {};
    }

    // Waits until the socket shows `events` (or a hang-up or an error), the socket is interrupted, or the
    // deadline passes; false only for the deadline. The socket itself is asked first each time: its event
    // says only that something may have changed since the event was last cleared.
    bool waitFor(SHORT events, SteadyTime deadline) {
        for (;;) {
            if (interrupted.load()) {
                return true;
            }
            WSAPOLLFD p{socket.get(), events, 0};
            if (::WSAPoll(&p, 1, 0) != 0) {
                return true;  // ready, or an error that the next call reports
            }
            const int timeout = http_syntax::millisecondsUntil(deadline);
            if (timeout == 0) {
                return false;
            }
            WSAEVENT both[2] = {network, wake.get()};
            const DWORD woken =
                ::WSAWaitForMultipleEvents(2, both, FALSE, static_cast<DWORD>(timeout), FALSE);
            if (woken == WSA_WAIT_FAILED) {
                return true;
            }
            WSANETWORKEVENTS seen{};
            ::WSAEnumNetworkEvents(socket.get(), network, &seen);  // clears the event
        }
    }

    void interrupt() {
        interrupted.store(true);
        ::shutdown(socket.get(), SD_BOTH);
        ::SetEvent(wake.get());
    }
};

}  // namespace

struct StreamSocket::Native : Watched {};

namespace {

// Takes the socket over: it is closed with the result, or at once when that fails.
Result<std::unique_ptr<StreamSocket::Native>> watchedStream(SOCKET socket) {
    auto native = std::make_unique<StreamSocket::Native>();
    native->socket = zarvek::win32::OwnedSocket(socket);
    ZTRY(native->watch(FD_READ | FD_WRITE | FD_CLOSE));
    // Answers are small and complete: they go at once instead of waiting for more to send.
    BOOL noDelay = TRUE;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    return native;
}

}  // namespace

StreamSocket::StreamSocket() = default;
StreamSocket::StreamSocket(std::unique_ptr<Native> native) : native_(std::move(native)) {}
StreamSocket::StreamSocket(StreamSocket&&) noexcept = default;
StreamSocket& StreamSocket::operator=(StreamSocket&&) noexcept = default;
StreamSocket::~StreamSocket() = default;

Result<StreamSocket> StreamSocket::adopt(SocketHandle handle) {
    if (!winsockStarted()) {
        return fail(socketReason(WSANOTINITIALISED));
    }
    auto native = watchedStream(static_cast<SOCKET>(handle));
    if (!native) {
        return std::unexpected(native.error());
    }
    return StreamSocket(std::move(*native));
}

Result<StreamSocket> StreamSocket::connectLoopback(std::uint16_t port) {
    if (!winsockStarted()) {
        return fail(socketReason(WSANOTINITIALISED));
    }
    zarvek::win32::OwnedSocket socket(newTcpSocket());
    if (!socket.valid()) {
        return fail(lastSocketReason());
    }
    // Connected while still blocking; watching it afterwards makes it non-blocking.
    sockaddr_in address = loopbackAddress(port);
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return fail(lastSocketReason());
    }
    auto native = watchedStream(socket.release());
    if (!native) {
        return std::unexpected(native.error());
    }
    return StreamSocket(std::move(*native));
}

bool StreamSocket::isOpen() const {
    return native_ && native_->socket.valid();
}

Result<Endpoint> StreamSocket::localEndpoint() const {
    return nameOf(native_->socket.get(), false);
}

Result<Endpoint> StreamSocket::peerEndpoint() const {
    return nameOf(native_->socket.get(), true);
}

bool StreamSocket::waitReadable(SteadyTime deadline) {
    return native_->waitFor(POLLRDNORM, deadline);
}

Result<std::size_t> StreamSocket::receive(char* buffer, std::size_t size) {
    const int want = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
    for (;;) {
        if (native_->interrupted.load()) {
            return 0;
        }
        const int n = ::recv(native_->socket.get(), buffer, want, 0);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        const int code = ::WSAGetLastError();
        if (code == WSAESHUTDOWN) {
            return 0;
        }
        if (code != WSAEWOULDBLOCK) {
            return fail(socketReason(code));
        }
        // Nothing after all: read when something comes, as a blocking read would. Without a deadline the
        // wait ends only when the socket may be read or was interrupted, which the loop looks at next.
        (void)native_->waitFor(POLLRDNORM, SteadyTime::max());
    }
}

Status StreamSocket::sendAll(std::string_view bytes, Duration stallTimeout) {
    while (!bytes.empty()) {
        if (native_->interrupted.load()) {
            return fail(socketReason(WSAESHUTDOWN));
        }
        const int part = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30));
        const int n = ::send(native_->socket.get(), bytes.data(), part, 0);
        if (n >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        const int code = ::WSAGetLastError();
        if (code != WSAEWOULDBLOCK) {
            return fail(socketReason(code));
        }
        if (!native_->waitFor(POLLWRNORM, std::chrono::steady_clock::now() + stallTimeout)) {
            return fail(socketReason(WSAETIMEDOUT));
        }
    }
    return {};
}

void StreamSocket::shutdownSend() {
    ::shutdown(native_->socket.get(), SD_SEND);
}

void StreamSocket::interrupt() {
    native_->interrupt();
}

void StreamSocket::close() {
    native_.reset();
}

struct ListeningSocket::Native : Watched {};

ListeningSocket::ListeningSocket() = default;
ListeningSocket::ListeningSocket(ListeningSocket&&) noexcept = default;
ListeningSocket& ListeningSocket::operator=(ListeningSocket&&) noexcept = default;
ListeningSocket::~ListeningSocket() = default;

Result<ListeningSocket> ListeningSocket::open(std::uint16_t port) {
    if (!winsockStarted()) {
        return fail(socketReason(WSANOTINITIALISED));
    }
    ListeningSocket out;
    out.native_ = std::make_unique<Native>();
    out.native_->socket = zarvek::win32::OwnedSocket(newTcpSocket());
    if (!out.native_->socket.valid()) {
        return fail(lastSocketReason());
    }
    const SOCKET socket = out.native_->socket.get();
    // Nobody else may bind the port beside us (Windows would let a socket with SO_REUSEADDR take it).
    BOOL exclusive = TRUE;
    ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive);
    sockaddr_in address = loopbackAddress(port);
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket, 128) != 0) {
        return fail(lastSocketReason());
    }
    ZTRY(out.native_->watch(FD_ACCEPT));
    auto bound = nameOf(socket, false);
    if (!bound) {
        return std::unexpected(bound.error());
    }
    out.port_ = bound->port;
    return out;
}

std::uint16_t ListeningSocket::port() const {
    return port_;
}

std::variant<Accepted, AcceptFailure> ListeningSocket::accept() {
    for (;;) {
        if (native_->interrupted.load()) {
            return AcceptFailure::Interrupted;
        }
        sockaddr_in peer{};
        int length = sizeof peer;
        zarvek::win32::OwnedSocket socket(
            ::accept(native_->socket.get(), reinterpret_cast<sockaddr*>(&peer), &length));
        if (!socket.valid()) {
            const int code = ::WSAGetLastError();
            if (code == WSAEWOULDBLOCK) {
                // Without a deadline this ends only at a connection or an interrupt, both seen next.
                (void)native_->waitFor(POLLRDNORM, SteadyTime::max());
                continue;
            }
            if (native_->interrupted.load()) {
                return AcceptFailure::Interrupted;
            }
            return code == WSAECONNRESET ? AcceptFailure::PeerGone : AcceptFailure::OutOfResources;
        }
        if (native_->interrupted.load()) {
            return AcceptFailure::Interrupted;
        }
        // Not handed down to the programs the launcher starts, like every socket made here.
        ::SetHandleInformation(reinterpret_cast<HANDLE>(socket.get()), HANDLE_FLAG_INHERIT, 0);
        // The accepted socket shares the listening one's event until it gets its own.
        auto native = watchedStream(socket.release());
        if (!native) {
            return AcceptFailure::OutOfResources;  // the socket went with the failed object
        }
        return Accepted{StreamSocket(std::move(*native)), endpointOf(peer)};
    }
}

void ListeningSocket::interrupt() {
    native_->interrupted.store(true);
    ::SetEvent(native_->wake.get());
}

}  // namespace zarvek::net
