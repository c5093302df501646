#pragma once
// The IPv4 TCP sockets of the loopback server, one implementation per OS (posix/, win32/): a listening
// socket, a connected one, and the waits on them. Each socket is closed with its object. Another thread
// may interrupt a socket: every wait on it ends at once, and from then on it reads as closed by its peer.
// That is how the server stops its connections and makes room, whatever the system's own blocking calls
// would do when a socket is shut down under them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/clock.h"
#include "base/error.h"

namespace zarvek::net {

// An IPv4 address and port, both in host order.
struct Endpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;

    // "127.0.0.1:8080".
    std::string text() const;
    bool operator==(const Endpoint&) const = default;
};

// The system's handle of a socket: wide enough for a descriptor and for a SOCKET.
using SocketHandle = std::intptr_t;

class StreamSocket {
  public:
    StreamSocket();
    StreamSocket(StreamSocket&&) noexcept;
    StreamSocket& operator=(StreamSocket&&) noexcept;
    StreamSocket(const StreamSocket&) = delete;
    StreamSocket& operator=(const StreamSocket&) = delete;
    ~StreamSocket();

    // A connection to 127.0.0.1:port.
    static Result<StreamSocket> connectLoopback(std::uint16_t port);
    // Takes over a connected stream socket made elsewhere (a socket pair of the fuzzer).
    static Result<StreamSocket> adopt(SocketHandle handle);

    bool isOpen() const;
    Result<Endpoint> localEndpoint() const;
    Result<Endpoint> peerEndpoint() const;

    // True when a read would not block: bytes came, the peer closed or the connection failed (the read
    // tells which), or the socket was interrupted. False when the deadline passed first.
    bool waitReadable(SteadyTime deadline);
    // Up to `size` bytes; 0 when the peer closed its side or the socket was interrupted.
    Result<std::size_t> receive(char* buffer, std::size_t size);
    // All of `bytes`; fails when the peer goes, or takes nothing for `stallTimeout`.
    Status sendAll(std::string_view bytes, Duration stallTimeout);
    // Ends our direction after what was sent: the peer reads to its end, and may still send.
    void shutdownSend();
    // Ends the connection in both directions and every wait on it, now and later. Safe from any thread
    // while another one uses the socket; not while it is being closed.
    void interrupt();
    void close();

    // What each OS's half keeps of a socket.
    struct Native;
    explicit StreamSocket(std::unique_ptr<Native> native);

  private:
    std::unique_ptr<Native> native_;
};

struct Accepted {
    StreamSocket socket;
    Endpoint peer;
};

// Why no connection was taken: the socket was interrupted, the system is out of descriptors or memory
// for now, or the peer had gone before it could be taken.
enum class AcceptFailure { Interrupted, OutOfResources, PeerGone };

class ListeningSocket {
  public:
    ListeningSocket();
    ListeningSocket(ListeningSocket&&) noexcept;
    ListeningSocket& operator=(ListeningSocket&&) noexcept;
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;
    ~ListeningSocket();

    // Bound to 127.0.0.1:port (0: a free one) and listening. Fails with the system's reason.
    static Result<ListeningSocket> open(std::uint16_t port);

    std::uint16_t port() const;
    // Waits for the next connection. The accepted socket sends without delay (small answers go at once).
    std::variant<Accepted, AcceptFailure> accept();
    // Ends the wait of accept, now and later. Safe from any thread.
    void interrupt();

  private:
    struct Native;
    std::unique_ptr<Native> native_;
    std::uint16_t port_ = 0;
};

// A connected pair of loopback TCP sockets (where a socket pair is not available): first the end that
// connected, then the end that was accepted.
Result<std::pair<StreamSocket, StreamSocket>> connectedLoopbackPair();

}  // namespace zarvek::net
