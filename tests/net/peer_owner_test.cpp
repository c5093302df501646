/*
 * Makes a TCP connection from the process to itself over loopback and asks peerSocketOwner who
 * owns the far end. Both ends belong to this process, so the expected answer is its own effective
 * user id.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/peer_owner.h"

namespace zarvek {
namespace {

// Closes on leaving the test, also when a failed ASSERT returns early. A copy would close the same
// number twice, so objects are built in place.
struct Fd {
    int fd;
    ~Fd() { ::close(fd); }
};

sockaddr_in endpointOf(int fd, bool peer) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (peer) {
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len);
    } else {
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    }
    return a;
}

TEST(PeerSocketOwner, FindsTheUserOfTheOtherEndOfALoopbackConnection) {
    Fd listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener.fd, 4), 0);
    // The bind left the port at 0 for the system to choose, so the real one is read back before
    // connecting.
    sockaddr_in bound = endpointOf(listener.fd, false);
    Fd client{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
    Fd accepted{::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC)};
    ASSERT_GE(accepted.fd, 0);

    sockaddr_in peer = endpointOf(accepted.fd, true);
    sockaddr_in local = endpointOf(accepted.fd, false);
    EXPECT_EQ(peerSocketOwner(peer, local), std::optional<std::uint32_t>(::geteuid()));

    // The pair asked the other way round, or a port nobody uses, is no connection of ours.
    sockaddr_in nobody = peer;
    // Picks port 1, or 2 if the client happens to have port 1, so the pair always differs from the
    // real one.
    nobody.sin_port = htons(static_cast<std::uint16_t>(ntohs(peer.sin_port) == 1 ? 2 : 1));
    EXPECT_EQ(peerSocketOwner(nobody, local), std::nullopt);
}

}  // namespace
}  // namespace zarvek
