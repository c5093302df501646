#pragma once
// The process at the other end of a loopback TCP connection, as the system's table of IPv4 TCP
// connections and their owning processes lists it. Windows half only.

#include <cstdint>
#include <optional>

#include "net/socket.h"

namespace zarvek::net::win32 {

// The owning process the table lists for the peer's socket of the connection between `peer` and `local`:
// its id, or 0 where the system names none. Nullopt when the table does not list the connection or
// cannot be read.
std::optional<std::uint32_t> listedPeerProcess(const Endpoint& peer, const Endpoint& local);

// The id of the process owning the peer's socket; nullopt when it cannot be told.
std::optional<std::uint32_t> peerProcessId(const Endpoint& peer, const Endpoint& local);

}  // namespace zarvek::net::win32
