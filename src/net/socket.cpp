#include "net/socket.h"

#include <fmt/format.h>

namespace zarvek::net {

std::string Endpoint::text() const {
    return fmt::format("{}.{}.{}.{}:{}", address >> 24, (address >> 16) & 0xff, (address >> 8) & 0xff,
                       address & 0xff, port);
}

Result<std::pair<StreamSocket, StreamSocket>> connectedLoopbackPair() {
    auto listening = ListeningSocket::open(0);
    if (!listening) {
        return std::unexpected(listening.error());
    }
    auto connecting = StreamSocket::connectLoopback(listening->port());
    if (!connecting) {
        return std::unexpected(connecting.error());
    }
    // The connection is complete once connect returns: accept finds it waiting.
    auto accepted = listening->accept();
    auto* got = std::get_if<Accepted>(&accepted);
    auto ours = connecting->localEndpoint();
    if (got != nullptr && ours && got->peer == *ours) {
        return std::pair(std::move(*connecting), std::move(got->socket));
    }
    return fail("соединение на 127.0.0.1 не принято");
}

}  // namespace zarvek::net
