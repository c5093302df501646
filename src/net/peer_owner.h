#pragma once
// Who owns the other end of a loopback TCP connection, one implementation per OS (posix/, win32/).
// A user is named as the system writes it: the numeric user id on POSIX systems, the security
// identifier ("S-1-5-21-…") on Windows.

#include <optional>
#include <string>

#include "net/socket.h"

namespace zarvek::net {

// The user running this process; nullopt when the system would not say.
std::optional<std::string> currentUser();

// The user owning the peer's socket of the connection between `peer` and `local` (both on this
// machine), as the system lists it; nullopt when it cannot be told (the peer is already gone, or the
// list cannot be read or names no owner).
std::optional<std::string> peerSocketOwner(const Endpoint& peer, const Endpoint& local);

// True where the system lists loopback connections without their owners, so that no peer can be told
// apart from another: Wine 8's TCP table gives every connection the process id 0. A server that serves
// only its own user serves nobody there. Found by looking up a connection of our own.
bool peerOwnersUnlisted();

// True when the peer's socket of that connection belongs to `user` (unset: the user running this
// process); false too when the owner cannot be told.
bool peerRunsAs(const Endpoint& peer, const Endpoint& local, const std::optional<std::string>& user);

}  // namespace zarvek::net
