#pragma once
// A server on 127.0.0.1 that reads the first request of a connection and then resets it (a TCP reset, not
// an orderly close), as a failing server or middlebox does. Its thread ends with the object.

#include <cstdint>
#include <thread>

namespace zarvek::testing {

class ResettingPeer {
  public:
    // Throws when no port can be had.
    ResettingPeer();
    ~ResettingPeer();
    ResettingPeer(const ResettingPeer&) = delete;
    ResettingPeer& operator=(const ResettingPeer&) = delete;

    std::uint16_t port() const { return port_; }

  private:
    std::intptr_t listener_ = -1;
    std::uint16_t port_ = 0;
    std::jthread thread_;
};

}  // namespace zarvek::testing
