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

// True where the system lists loopback connections without their owners, so that a peer cannot be told
// from another: Wine 8's TCP table gives the process id 0 to every socket whose Unix descriptor only the
// Wine server holds (an accepted socket, or one that has only connected). A server that serves only its
// own user refuses such peers, so that whether a connection is served there depends on what its client
// did first. Found by looking up both ends of a connection of our own.
bool peerOwnersUnlisted();

// True when `owner`, a user named as peerSocketOwner names one, is `user` (unset: the user running this
// process).
bool isUser(const std::string& owner, const std::optional<std::string>& user);

// True when the peer's socket of that connection belongs to `user` (unset: the user running this
// process); false too when the owner cannot be told.
bool peerRunsAs(const Endpoint& peer, const Endpoint& local, const std::optional<std::string>& user);

}  // namespace zarvek::net
