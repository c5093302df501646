/*
 * Opens one loopback connection inside the test process, so both of its ends belong to the current
 * user, and checks what the owner lookup and the user comparison say about it. The endpoints are
 * taken from the second socket of the pair: the peer is the end to be identified, the local one
 * the end that asks. Checks that need no listing of owners come first, because the strict ones are
 * skipped where the system does not list them.
 */
#include <gtest/gtest.h>

#include "net/peer_owner.h"
#include "net/socket.h"
#include "test_users.h"

namespace zarvek {
namespace {

TEST(PeerSocketOwner, FindsTheUserOfTheOtherEndOfALoopbackConnection) {
    auto pair = net::connectedLoopbackPair();
    ASSERT_TRUE(pair) << pair.error().text();
    auto peer = pair->second.peerEndpoint();
    auto local = pair->second.localEndpoint();
    ASSERT_TRUE(peer && local);
    const std::optional<std::string> me = net::currentUser();
    ASSERT_TRUE(me.has_value());

    // A port nobody uses is no connection: nobody is named, and nobody passes as us.
    net::Endpoint nobody = *peer;
    // Only the port may differ from the real peer, and it must: a peer on port 1 becomes 2, any
    // other becomes 1.
    nobody.port = peer->port == 1 ? 2 : 1;
    EXPECT_EQ(net::peerSocketOwner(nobody, *local), std::nullopt);
    EXPECT_FALSE(net::peerRunsAs(nobody, *local, std::nullopt));

    // The comparison the server makes with what a lookup names.
    EXPECT_TRUE(net::isUser(*me, std::nullopt));
    EXPECT_TRUE(net::isUser(*me, me));
    EXPECT_FALSE(net::isUser(testing::anotherUser(*me), std::nullopt));
    EXPECT_FALSE(net::isUser(*me, testing::anotherUser(*me)));
    EXPECT_FALSE(net::isUser("not a user", std::nullopt));

    if (testing::peerOwnersUnlisted()) {
        // What such a system does name must still be right.
        if (auto owner = net::peerSocketOwner(*peer, *local)) {
            EXPECT_EQ(owner, me);
            EXPECT_TRUE(net::peerRunsAs(*peer, *local, me));
            EXPECT_FALSE(net::peerRunsAs(*peer, *local, testing::anotherUser(*me)));
        }
        // The skip returns from the test, so the unconditional checks below run only where owners
        // are listed.
        GTEST_SKIP() << "this system lists TCP connections without their owning processes (Wine 8's "
                        "GetExtendedTcpTable gives process id 0 to a socket whose descriptor only the Wine "
                        "server holds): no peer can be told to be ours";
    }
    EXPECT_EQ(net::peerSocketOwner(*peer, *local), me);
    EXPECT_TRUE(net::peerRunsAs(*peer, *local, std::nullopt));
    EXPECT_TRUE(net::peerRunsAs(*peer, *local, me));
    EXPECT_FALSE(net::peerRunsAs(*peer, *local, testing::anotherUser(*me)));
    EXPECT_FALSE(net::peerRunsAs(*peer, *local, std::string("not a user")));
}

}  // namespace
}  // namespace zarvek
