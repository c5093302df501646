#include <gtest/gtest.h>

#include <windows.h>

#include <tuple>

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

    // The peer's socket is listed with its other end as the local one, and the other way round.
    const auto table = net::win32::TcpTable::read();
    ASSERT_TRUE(table.has_value());
    const auto peerSide = table->ownerOf(*peer, *local);
    const auto localSide = table->ownerOf(*local, *peer);
    ASSERT_TRUE(peerSide.has_value()) << peer->text() << " -> " << local->text() << " is not in the table";
    ASSERT_TRUE(localSide.has_value()) << local->text() << " -> " << peer->text() << " is not in the table";
    net::Endpoint nobody = *peer;
    nobody.port = peer->port == 1 ? 2 : 1;
    EXPECT_EQ(table->ownerOf(nobody, *local), std::nullopt);
    for (auto [from, to, listed] :
         {std::tuple(*peer, *local, *peerSide), std::tuple(*local, *peer, *localSide)}) {
        SCOPED_TRACE(from.text());
        if (listed == 0) {
            EXPECT_EQ(net::win32::peerProcessId(from, to), std::nullopt) << "no owner is no owner";
        } else {
            EXPECT_EQ(listed, ::GetCurrentProcessId());
            EXPECT_EQ(net::win32::peerProcessId(from, to), ::GetCurrentProcessId());
        }
    }
    if (*peerSide == 0 || *localSide == 0) {
        GTEST_SKIP() << "this system lists TCP connections without their owning processes (Wine 8's "
                        "GetExtendedTcpTable gives process id 0 to a socket whose descriptor only the Wine "
                        "server holds)";
    }
}

}  // namespace
}  // namespace zarvek
