// The loopback server's sockets on POSIX systems. A shutdown of both directions wakes every poll on the
// socket in Linux, so an interrupt is that shutdown; the socket stays open until its owner closes it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/file.h"
#include "base/posix/owned_fd.h"
#include "net/http_syntax.h"
#include "net/socket.h"

namespace zarvek::net {

namespace {

// Takes errno as an argument, so it must be read right after the failing call, before another one
// overwrites it.
Error systemReason(int code) {
    return Error(systemErrorText(code));
}

// Endpoint holds host byte order and the kernel's structure network order, hence the conversions
// here and in loopbackAddress.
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

// Names the peer's end when `peer` is set, our own otherwise. The buffer fits an IPv4 address,
// which matches the AF_INET sockets made here.
Result<Endpoint> nameOf(int fd, bool peer) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if ((peer ? ::getpeername(fd, raw, &length) : ::getsockname(fd, raw, &length)) != 0) {
        return fail(systemReason(errno));
    }
    return endpointOf(address);
}

// Waits for `events`; true when they (or a hang-up or error) came before the deadline.
bool waitFor(int fd, short events, SteadyTime deadline) {
    // The time left is worked out anew from the fixed deadline on each turn, so repeated signals
    // do not lengthen the wait.
    for (;;) {
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, http_syntax::millisecondsUntil(deadline));
        if (r > 0) {
            return true;
        }
        if (r == 0) {
            return false;
        }
        if (errno != EINTR) {
            return true;  // let the next call report it
        }
    }
}

}  // namespace

// Held through a unique_ptr, so that moving a StreamSocket leaves the atomic, which cannot be
// moved, where it is. The flag is atomic so that interrupt() may come from another thread while
// the owner is blocked in a wait.
struct StreamSocket::Native {
    OwnedFd fd;
    std::atomic<bool> interrupted{false};
};

// These are defined here because the unique_ptr can destroy a Native only where its type is
// complete.
StreamSocket::StreamSocket() = default;
StreamSocket::StreamSocket(std::unique_ptr<Native> native) : native_(std::move(native)) {}
StreamSocket::StreamSocket(StreamSocket&&) noexcept = default;
StreamSocket& StreamSocket::operator=(StreamSocket&&) noexcept = default;
StreamSocket::~StreamSocket() = default;

// Takes over the descriptor; the caller must not close it any more.
Result<StreamSocket> StreamSocket::adopt(SocketHandle handle) {
    auto native = std::make_unique<Native>();
    native->fd = OwnedFd(static_cast<int>(handle));
    return StreamSocket(std::move(native));
}

Result<StreamSocket> StreamSocket::connectLoopback(std::uint16_t port) {
    auto native = std::make_unique<Native>();
    native->fd = OwnedFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!native->fd.valid()) {
        return fail(systemReason(errno));
    }
    sockaddr_in address = loopbackAddress(port);
    int r = 0;
    do {
        r = ::connect(native->fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        return fail(systemReason(errno));
    }
    return StreamSocket(std::move(native));
}

// False as well for a default-constructed, moved-from or closed socket. Apart from close(), the
// other methods use native_ unchecked and need an open one.
bool StreamSocket::isOpen() const {
    return native_ && native_->fd.valid();
}

Result<Endpoint> StreamSocket::localEndpoint() const {
    return nameOf(native_->fd.get(), false);
}

Result<Endpoint> StreamSocket::peerEndpoint() const {
    return nameOf(native_->fd.get(), true);
}

// An interrupt counts as readable whatever the deadline, so the caller goes on to receive(), which
// then returns 0.
bool StreamSocket::waitReadable(SteadyTime deadline) {
    return native_->interrupted.load() || waitFor(native_->fd.get(), POLLIN, deadline);
}

// Returns 0 when the peer has ended its side and also after an interrupt. The flag is needed for
// the second case, since bytes that arrived before the shutdown could otherwise still be read.
Result<std::size_t> StreamSocket::receive(char* buffer, std::size_t size) {
    if (native_->interrupted.load()) {
        return 0;
    }
    for (;;) {
        ssize_t n = ::recv(native_->fd.get(), buffer, size, 0);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            return fail(systemReason(errno));
        }
    }
}

// The timeout bounds each wait for room, not the whole transfer: with 60 seconds, a peer that
// frees some room every 50 is not dropped. After a failure, part of the bytes may already be on
// their way.
Status StreamSocket::sendAll(std::string_view bytes, Duration stallTimeout) {
    while (!bytes.empty()) {
        if (native_->interrupted.load()) {
            return fail(systemReason(EPIPE));
        }
        // MSG_DONTWAIT stops a blocking socket from waiting here without a limit; a full buffer
        // gives EAGAIN and the wait moves to poll. MSG_NOSIGNAL turns the SIGPIPE of a vanished
        // peer, which by default ends the process, into EPIPE.
        ssize_t n = ::send(native_->fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return fail(systemReason(errno));
        }
        if (!waitFor(native_->fd.get(), POLLOUT, std::chrono::steady_clock::now() + stallTimeout)) {
            return fail(systemReason(ETIMEDOUT));
        }
    }
    return {};
}

// Ends our direction only: the peer sees the end of the stream, while receive() can still take
// what it sends.
void StreamSocket::shutdownSend() {
    ::shutdown(native_->fd.get(), SHUT_WR);
}

// The flag is set first, so a thread woken by the shutdown already finds it. Leaving the
// descriptor open keeps its number from being reused under that thread.
void StreamSocket::interrupt() {
    native_->interrupted.store(true);
    ::shutdown(native_->fd.get(), SHUT_RDWR);
}

// Destroys the flag and the descriptor, so it must not overlap with a call on another thread,
// interrupt() included.
void StreamSocket::close() {
    native_.reset();
}

struct ListeningSocket::Native {
    OwnedFd fd;
    std::atomic<bool> interrupted{false};
};

ListeningSocket::ListeningSocket() = default;
ListeningSocket::ListeningSocket(ListeningSocket&&) noexcept = default;
ListeningSocket& ListeningSocket::operator=(ListeningSocket&&) noexcept = default;
ListeningSocket::~ListeningSocket() = default;

Result<ListeningSocket> ListeningSocket::open(std::uint16_t port) {
    ListeningSocket out;
    out.native_ = std::make_unique<Native>();
    out.native_->fd = OwnedFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!out.native_->fd.valid()) {
        return fail(systemReason(errno));
    }
    const int fd = out.native_->fd.get();
    // A port in TIME_WAIT from an earlier run of ours may be taken again at once.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = loopbackAddress(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0) {
        return fail(systemReason(errno));
    }
    // Read back from the kernel, because with port 0 the number is known only after bind.
    auto bound = nameOf(fd, false);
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
        socklen_t length = sizeof peer;
        OwnedFd fd(::accept4(native_->fd.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
        // Checked before the result and errno: the shutdown makes accept4 fail, which would
        // otherwise be reported as PeerGone. A connection taken at that very moment is dropped
        // with `fd`.
        if (native_->interrupted.load()) {
            return AcceptFailure::Interrupted;
        }
        if (!fd.valid()) {
            if (errno == EINTR) {
                continue;
            }
            // Descriptors or memory have run out. The connection stays queued, so an immediate
            // retry would likely fail again; a result of its own lets the caller tell this from a
            // lost peer.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                return AcceptFailure::OutOfResources;
            }
            return AcceptFailure::PeerGone;
        }
        // Without this, a small block written after the head could be held back until the peer
        // acknowledges the head.
        int noDelay = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        auto native = std::make_unique<StreamSocket::Native>();
        native->fd = std::move(fd);
        return Accepted{StreamSocket(std::move(native)), endpointOf(peer)};
    }
}

void ListeningSocket::interrupt() {
    native_->interrupted.store(true);
    ::shutdown(native_->fd.get(), SHUT_RDWR);
}

}  // namespace zarvek::net
