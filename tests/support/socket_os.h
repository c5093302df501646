#pragma once
// The TCP primitives on 127.0.0.1 that the OS halves of the test support provide to its portable part. A
// socket is a descriptor on POSIX and a SOCKET on Windows.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace zarvek::testing::os {

using Socket = std::intptr_t;
constexpr Socket kNoSocket = -1;

// A connected socket, or kNoSocket when nobody listens there.
Socket connectLoopback(std::uint16_t port);
// A listening socket on a free port (or on `port`), which is stored in `port`; kNoSocket when it cannot
// be made.
Socket listenLoopback(std::uint16_t& port, int backlog);
// The next connection; kNoSocket when the listening socket fails.
Socket acceptConnection(Socket listener);
// Sends every byte; false when the connection fails first.
bool sendAll(Socket socket, std::string_view bytes);
enum class Received {
    Data,    // appended
    Closed,  // the end of the stream, or the connection failed
    TimeUp,
};
// Appends what arrives before the deadline.
Received receiveSome(Socket socket, std::string& into, SteadyTime deadline);
void closeSocket(Socket socket);

}  // namespace zarvek::testing::os
