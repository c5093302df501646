#pragma once
// Who owns the other end of a loopback TCP connection.

#include <cstdint>
#include <optional>

struct sockaddr_in;

namespace zarvek {

// The user owning the peer's socket of the connection between `peer` and `local` (both on this
// machine), as the kernel lists it; nullopt when it cannot be told (the peer is already gone, or the
// list cannot be read).
std::optional<std::uint32_t> peerSocketOwner(const sockaddr_in& peer, const sockaddr_in& local);

}  // namespace zarvek
