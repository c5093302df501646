#pragma once
// The users the tests of the same-user check name, and the server options of every other test.

#include <string>

#include "net/loopback_server.h"
#include "net/peer_owner.h"

namespace zarvek::testing {

// A user that is not `user`: the next user id, or another well-known SID.
inline std::string anotherUser(const std::string& user) {
    if (!user.empty() && user.find_first_not_of("0123456789") == std::string::npos) {
        return std::to_string(std::stoull(user) + 1);
    }
    return user == "S-1-5-18" ? "S-1-5-19" : "S-1-5-18";
}

// True where the system names no peer's owner (Wine 8): asked once.
inline bool peerOwnersUnlisted() {
    static const bool unlisted = net::peerOwnersUnlisted();
    return unlisted;
}

// Options for the tests of everything but the same-user check. Where no peer's owner can be told, that
// check refuses every connection; only there is it left out.
inline LoopbackServerOptions servedOptions(LoopbackServerOptions options = {}) {
    if (peerOwnersUnlisted()) {
        options.sameUserOnly = false;
    }
    return options;
}

}  // namespace zarvek::testing
