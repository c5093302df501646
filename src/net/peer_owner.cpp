/*
 * Matches a peer socket's listed owner against a user; an unknown owner never matches.
 */
#include "net/peer_owner.h"

namespace zarvek::net {

bool peerRunsAs(const Endpoint& peer, const Endpoint& local, const std::optional<std::string>& user) {
    auto owner = peerSocketOwner(peer, local);
    return owner && isUser(*owner, user);
}

}  // namespace zarvek::net
