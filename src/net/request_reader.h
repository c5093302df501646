#pragma once
// The request side of the loopback server: the request model, and the reader that takes one request
// after the other off a connected socket with bounded sizes and times.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/cancel.h"
#include "net/socket.h"

namespace zarvek {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

struct LoopbackRequest {
    std::string method;
    // The request-target exactly as sent: "/a%20b?x=1", an absolute address when asked as a proxy, or
    // "host:port" for CONNECT.
    std::string target;
    // The target up to "?", still percent-encoded.
    std::string path;
    // The target after "?", as sent.
    std::string rawQuery;
    // Decoded query parameters; the first value of a repeated name.
    std::map<std::string, std::string> query;
    // Header fields in the order sent.
    HeaderFields headers;
    // The body, when the request declared one within the server's limit.
    std::string body;
    // "HTTP/1.1" or "HTTP/1.0".
    std::string version;
    // The peer as "127.0.0.1:port".
    std::string peer;

    // The first value of a header, its name compared without letter case.
    std::optional<std::string_view> header(std::string_view name) const;
    // HTTP/1.0, or "Connection: close": the connection ends after the answer.
    bool closesConnection() const;
};

// "%41" and the like decoded; nullopt when an escape is malformed. With plusIsSpace (query strings), "+"
// reads as a blank.
std::optional<std::string> percentDecode(std::string_view s, bool plusIsSpace = false);
// "a=1&b=x%20y" into its decoded pairs; the first value of a repeated name wins, malformed pairs are
// dropped.
std::map<std::string, std::string> parseQuery(std::string_view raw);

// A request the server refuses, with the status of its answer; the connection ends after it.
struct RequestRejected {
    int status = 400;
};
// The connection ended (the peer closed, stayed idle too long, or the server stops): nothing to answer.
struct ConnectionClosed {};

using RequestOutcome = std::variant<LoopbackRequest, RequestRejected, ConnectionClosed>;

// A parsed request head and the length of the body that follows it.
struct RequestHead {
    LoopbackRequest request;
    std::size_t bodyLength = 0;
};

// The head of a request (its lines up to the blank line, which is not included) into a request, or the
// status that refuses it. Framing that proxies could read differently (folded lines, blanks before the
// colon, two different lengths, two Host fields, chunked bodies) is refused.
std::variant<RequestHead, RequestRejected> parseRequestHead(std::string_view head, std::size_t maxBodyBytes);

struct RequestLimits {
    std::size_t maxHeaderBytes = 16 * 1024;
    std::size_t maxBodyBytes = 1024 * 1024;
    // A new connection must begin its first request within this.
    Duration firstRequestTimeout = std::chrono::seconds(10);
    // A kept-alive connection must begin its next request within this.
    Duration idleTimeout = std::chrono::seconds(75);
    // Once a request has begun, its head must arrive whole within this, however steadily its bytes come:
    // a head trickled in a byte at a time holds the connection no longer.
    Duration headTimeout = std::chrono::seconds(5);
    // Once a request has begun, its head and body must arrive within this.
    Duration requestTimeout = std::chrono::seconds(15);
};

// Where the reader of a connection is, for a server that has to choose which connection gives up its
// place: one that waits for a request, or still receives one, has nothing of it handed out yet.
enum class ReadingState {
    Waiting,    // for the first byte of the next request
    Receiving,  // the request has begun; its head or body is still arriving
    Answering,  // not reading: a request (or a refusal) was handed out, or the connection ends
};

// Reads the requests of one connected socket (not owned) in turn.
class RequestReader {
  public:
    RequestReader(net::StreamSocket& socket, const RequestLimits& limits, const CancelToken& stop);

    // Told each change of the reader's state. A request that is there whole when its turn comes is
    // handed out with no change to tell.
    std::function<void(ReadingState)> onState;

    RequestOutcome next();

    // Reads and drops what the peer still sends until it closes its side, `timeout` passes or
    // `maxBytes` were dropped, so that closing does not reset a connection whose answer is still on its
    // way to the peer.
    void drain(Duration timeout, std::size_t maxBytes);

    // Waits until the peer closes its side (true; also when the connection broke) or the deadline
    // passes (false). What the peer sends meanwhile is kept for the next request: the end of the stream
    // shows only once what came before it was read. Beyond what one request may hold, nothing more is
    // read and the wait can no longer tell.
    bool waitPeerClosed(SteadyTime deadline);

  private:
    bool waitReadable(SteadyTime deadline) const;
    // Waits for more of a request that has begun.
    bool waitMore(SteadyTime deadline);
    void setState(ReadingState state);
    // Appends what the socket has; 0 when the peer closed, negative on an error.
    long receive();
    void dropBlankLines();
    void awaitRequest();
    std::size_t headLength(std::size_t bodyStart) const;
    // Reads until the blank line that ends the head; its length with the line ending, or the outcome
    // that ends the connection.
    std::variant<std::size_t, RequestOutcome> readHead(SteadyTime deadline);
    std::optional<RequestOutcome> readBody(RequestHead& head, std::size_t bodyStart, SteadyTime deadline);

    net::StreamSocket& socket_;
    RequestLimits limits_;
    const CancelToken& stop_;
    std::string in_;  // received and not yet consumed
    bool first_ = true;
    ReadingState state_ = ReadingState::Answering;
};

}  // namespace zarvek
