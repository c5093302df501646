#pragma once
// A small HTTP/1.1 server on 127.0.0.1: the transport of the launcher's local pages and of the test
// peers. It parses requests and frames responses (keep-alive, bounded header and body sizes, time-outs);
// what a path means, and who may ask, is the handler's business, except that only processes of the
// user running the server are served.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "net/request_reader.h"

namespace zarvek {

struct LoopbackConnection;

// How a handler answers. One answer per request: a whole response, a streamed one (head, then body
// blocks, with the handler free to wait between them or to drop the connection), or a file range.
// The server owns the framing: Content-Length, Connection and Transfer-Encoding fields given by the
// handler are replaced by its own.
class LoopbackResponse {
  public:
    LoopbackResponse(const LoopbackResponse&) = delete;
    LoopbackResponse& operator=(const LoopbackResponse&) = delete;

    Status send(int status, const HeaderFields& headers, std::string_view body);

    // Sends the head. With a length the body must have exactly that many bytes (a shorter one ends in a
    // closed connection); without one the body ends when the connection closes.
    Status begin(int status, const HeaderFields& headers, std::optional<std::int64_t> contentLength);
    // A block of the body; fails when it would exceed the declared length or the peer has gone.
    Status write(std::string_view block);
    // Ends a streamed body; closes the connection when fewer bytes than declared were written.
    Status finish();

    // Sends `length` bytes of `file` from `offset` as the body.
    Status sendFile(int status, const HeaderFields& headers, const std::filesystem::path& file,
                    std::int64_t offset, std::int64_t length);

    // Closes the connection at once, in the middle of the answer if need be.
    void abort();

    // Waits up to `timeout` for the peer to close its side; true when it did (or the connection broke).
    bool waitPeerClosed(Duration timeout);

    // Fires when the server stops; handlers that wait use it to end promptly.
    const CancelToken& stopToken() const;

    bool started() const { return state_ != State::Idle; }
    bool headOnly() const { return headOnly_; }

  private:
    friend struct LoopbackConnection;
    enum class State { Idle, Streaming, Done };

    LoopbackResponse(LoopbackConnection& connection, bool headOnly, bool keepAlive);
    Status writeHead(int status, const HeaderFields& headers, std::optional<std::int64_t> contentLength);
    Status sendRaw(std::string_view bytes);

    LoopbackConnection& connection_;
    bool headOnly_;
    bool keepAlive_;
    State state_ = State::Idle;
    std::optional<std::int64_t> declared_;
    std::int64_t written_ = 0;
};

struct LoopbackServerOptions {
    // 0 picks a free port.
    std::uint16_t port = 0;
    std::size_t maxHeaderBytes = 16 * 1024;
    std::size_t maxBodyBytes = 1024 * 1024;
    // When every place is taken, a connection of which no request is being answered is closed to make
    // room: of those that wait for a request to begin or still receive one, the one that has done so
    // longest. When every connection is answering, the new one is refused.
    std::size_t maxConnections = 256;
    // A new connection must begin its first request within this.
    Duration firstRequestTimeout = std::chrono::seconds(10);
    // A kept-alive connection with no new request is closed after this.
    Duration idleTimeout = std::chrono::seconds(75);
    // Once a request has begun, its head must arrive whole within this, however steadily it trickles.
    Duration headTimeout = std::chrono::seconds(5);
    // Once a request has begun, its head and body must arrive within this.
    Duration requestTimeout = std::chrono::seconds(15);
    // A peer that stops reading the answer for this long is dropped.
    Duration sendTimeout = std::chrono::seconds(60);
    // Before closing, what the peer still sends is read and dropped for at most this long, so that the
    // last answer reaches it instead of being lost to a reset.
    Duration drainTimeout = std::chrono::seconds(2);
    // Connections are served only when the peer's socket belongs to this user (as the system lists the
    // socket's owner: the numeric user id on POSIX systems, the SID text on Windows); unset, the user
    // running the server. A peer whose owner cannot be told is not served either. The server's guards
    // are fixed values that another user of the machine could send as well.
    std::optional<std::string> peerUser;
    // Off, connections of every user are served.
    bool sameUserOnly = true;
    // Who owns the peer's socket of a connection (its end `peer`, ours `local`), named as `peerUser` is;
    // nullopt when that cannot be told. Unset, the system's list is asked (net::peerSocketOwner).
    std::function<std::optional<std::string>(const net::Endpoint& peer, const net::Endpoint& local)>
        peerOwner;
};

// Whether this system lets a server keep to its own user. Where connections are listed without their
// owners (Wine: see peerOwnersUnlisted), the rule would refuse peers at random; a program that has to serve
// there anyway (a tool or a test peer under Wine) turns sameUserOnly off, and says so.
bool sameUserRuleWorksHere();
// For such a program: turns the rule off where it cannot work and returns the sentence that says so, for
// its standard error; empty where the rule holds.
std::string relaxSameUserRuleWhereItCannotWork(LoopbackServerOptions& options);

// One thread per connection; the handler runs on it, so it is called concurrently for different
// connections and must be safe for that. One start per object.
class LoopbackServer {
  public:
    using Handler = std::function<void(const LoopbackRequest&, LoopbackResponse&)>;

    explicit LoopbackServer(Handler handler, LoopbackServerOptions options = {});
    // Stops the server.
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Binds 127.0.0.1 and starts accepting.
    Status start();
    // Closes the port and every connection, fires the stop token and waits for every thread to end.
    // Safe to call more than once, from the owner (never from a handler).
    void stop();

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT/".
    std::string url() const;
    // Connections accepted since start.
    std::size_t acceptedConnections() const;
    // Connections waiting now for a request to begin, and those whose request has begun and is still
    // arriving: together the ones that would make room for a new one.
    std::size_t idleConnections() const;
    std::size_t receivingConnections() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

}  // namespace zarvek
