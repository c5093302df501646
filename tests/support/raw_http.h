#pragma once
// A bare HTTP/1.1 client over one TCP connection to 127.0.0.1, for tests that must send what a real
// client would not (bad request lines, huge headers, pipelined requests) or watch the connection itself.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/clock.h"

namespace zarvek::testing {

struct RawResponse {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    bool complete = false;  // the whole declared body arrived
    std::string header(std::string_view lowerName) const {
        auto it = headers.find(std::string(lowerName));
        return it == headers.end() ? std::string() : it->second;
    }
};

class RawConnection {
  public:
    // Throws when the connection cannot be made.
    explicit RawConnection(std::uint16_t port);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    void send(std::string_view bytes);
    // One response; without Content-Length the body runs to the end of the connection. `headRequest`
    // reads no body. Status 0 when nothing (or no complete head) came before the peer closed or the
    // timeout.
    RawResponse read(bool headRequest = false, Duration timeout = std::chrono::seconds(5));
    // True when the peer closes the connection within the timeout (any bytes before that are dropped).
    bool closedByPeer(Duration timeout = std::chrono::seconds(5));
    // Closes our side.
    void close();

  private:
    // Appends what arrives within the deadline; false on end or timeout.
    bool fill(SteadyTime deadline);

    std::intptr_t socket_;
    std::string in_;
};

// A port of 127.0.0.1 that is taken (bound and listening, never accepting) while the object lives, for
// tests of a program that finds its port busy.
class HeldPort {
  public:
    // Throws when no port can be taken.
    HeldPort();
    ~HeldPort();
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    std::uint16_t port() const { return port_; }
    // Lets the port go before the object does.
    void release();

  private:
    std::intptr_t socket_ = -1;
    std::uint16_t port_ = 0;
};

// A server on 127.0.0.1 that answers every connection with whatever bytes the test writes, for answers
// no well-behaved server library produces (interim 1xx answers, trailers, folded header lines).
// Connections are served one after the other.
class RawServer {
  public:
    class Peer {
      public:
        explicit Peer(std::intptr_t socket) : socket_(socket) {}
        // The request head (up to and including the blank line); empty when the peer closed first.
        std::string readHead(Duration timeout = std::chrono::seconds(5));
        void send(std::string_view bytes);

      private:
        std::intptr_t socket_;
        std::string in_;
    };
    using Handler = std::function<void(Peer&)>;

    explicit RawServer(Handler handler);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;
    std::uint16_t port() const { return port_; }

  private:
    Handler handler_;
    std::intptr_t listen_ = -1;
    std::atomic<bool> stopping_{false};
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace zarvek::testing
