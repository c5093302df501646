#include <gtest/gtest.h>

#include <windows.h>

#include "net/socket.h"
#include "net/win32/tcp_table.h"

namespace zarvek {
namespace {

// The system's TCP table lists a connection we make ourselves, both ends owned by this process.
TEST(TcpTable, ListsOurOwnProcessAsTheOwnerOfBothEndsOfAConnection) {
    auto pair = net::connectedLoopbackPair();
    ASSERT_TRUE(pair) << pair.error().text();
    auto peer = pair->second.peerEndpoint();
    auto local = pair->second.localEndpoint();
    ASSERT_TRUE(peer && local);

    const auto listed = net::win32::listedPeerProcess(*peer, *local);
    ASSERT_TRUE(listed.has_value()) << "the connection " << peer->text() << " -> " << local->text()
                                    << " is not in the table";
    EXPECT_TRUE(net::win32::listedPeerProcess(*local, *peer).has_value()) << "nor its other end";
    net::Endpoint nobody = *peer;
    nobody.port = peer->port == 1 ? 2 : 1;
    EXPECT_EQ(net::win32::listedPeerProcess(nobody, *local), std::nullopt);
    if (*listed == 0) {
        EXPECT_EQ(net::win32::peerProcessId(*peer, *local), std::nullopt) << "no owner is no owner";
        GTEST_SKIP() << "this system lists TCP connections without their owning processes (Wine 8's "
                        "GetExtendedTcpTable gives process id 0)";
    }
    EXPECT_EQ(*listed, ::GetCurrentProcessId());
    EXPECT_EQ(net::win32::peerProcessId(*peer, *local), ::GetCurrentProcessId());
    EXPECT_EQ(net::win32::listedPeerProcess(*local, *peer), ::GetCurrentProcessId());
}

}  // namespace
}  // namespace zarvek
