/*
 * Runs real TCP connections over loopback within one process to check stream and listening
 * sockets. The stream tests take a connected pair and drive both ends, mostly from one thread, so
 * each receive comes after a wait with a deadline that turns lost data into a failure instead of a
 * hang. The interrupt tests put a blocking call on a second thread, interrupt the socket from the
 * first and join before reading the result.
 */
#include <gtest/gtest.h>

#include <thread>

#include "net/socket.h"

namespace zarvek {
namespace {

using namespace std::chrono_literals;

// Both helpers return references into the pair, so the pair must outlive their use.
net::StreamSocket& client(std::pair<net::StreamSocket, net::StreamSocket>& pair) {
    return pair.first;
}
net::StreamSocket& server(std::pair<net::StreamSocket, net::StreamSocket>& pair) {
    return pair.second;
}

TEST(StreamSocket, CarriesBytesBothWaysAndTellsBothEnds) {
    auto pair = net::connectedLoopbackPair();
    ASSERT_TRUE(pair) << pair.error().text();
    auto clientEnd = client(*pair).localEndpoint();
    auto serverSeesPeer = server(*pair).peerEndpoint();
    ASSERT_TRUE(clientEnd && serverSeesPeer);
    EXPECT_EQ(*clientEnd, *serverSeesPeer);
    EXPECT_EQ(clientEnd->address, 0x7f000001u);
    EXPECT_EQ(clientEnd->text(), "127.0.0.1:" + std::to_string(clientEnd->port));

    ASSERT_TRUE(client(*pair).sendAll("ping", 5s));
    char buf[16];
    ASSERT_TRUE(server(*pair).waitReadable(std::chrono::steady_clock::now() + 10s));
    auto n = server(*pair).receive(buf, sizeof buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(buf, *n), "ping");
    EXPECT_FALSE(server(*pair).waitReadable(std::chrono::steady_clock::now() + 10ms)) << "nothing more came";

    // Our side's end reaches the peer after what was sent; the peer may still answer.
    ASSERT_TRUE(server(*pair).sendAll("pong", 5s));
    server(*pair).shutdownSend();
    std::string got;
    // TCP keeps no message borders, so "pong" may come in pieces; only a receive of 0 bytes marks
    // the end of the stream.
    for (;;) {
        ASSERT_TRUE(client(*pair).waitReadable(std::chrono::steady_clock::now() + 10s));
        auto part = client(*pair).receive(buf, sizeof buf);
        ASSERT_TRUE(part);
        if (*part == 0) {
            break;
        }
        got.append(buf, *part);
    }
    EXPECT_EQ(got, "pong");
    ASSERT_TRUE(client(*pair).sendAll("late", 5s));
    ASSERT_TRUE(server(*pair).waitReadable(std::chrono::steady_clock::now() + 10s));
    n = server(*pair).receive(buf, sizeof buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(buf, *n), "late");
}

// The server stops its connections and makes room by interrupting sockets that other threads wait on.
TEST(StreamSocket, AnInterruptEndsAWaitOfAnotherThreadAndEveryLaterOne) {
    auto pair = net::connectedLoopbackPair();
    ASSERT_TRUE(pair) << pair.error().text();
    const SteadyTime farAway = std::chrono::steady_clock::now() + 60s;
    bool woke = false;
    std::thread waiter([&] { woke = server(*pair).waitReadable(farAway); });
    // Nothing makes the waiter block first: the interrupt may come before its wait begins, and
    // must end it all the same.
    server(*pair).interrupt();
    waiter.join();
    EXPECT_TRUE(woke);
    EXPECT_LT(std::chrono::steady_clock::now(), farAway);
    EXPECT_TRUE(server(*pair).waitReadable(farAway));
    char c;
    // The fallback of 1 keeps an error from passing as the 0 bytes of a closed stream.
    EXPECT_EQ(server(*pair).receive(&c, 1).value_or(1), 0u) << "an interrupted socket reads as closed";
    EXPECT_FALSE(server(*pair).sendAll("x", 5s));

    // The peer sees the connection end.
    ASSERT_TRUE(client(*pair).waitReadable(farAway));
    auto n = client(*pair).receive(&c, 1);
    // Either ending counts: an error, such as a reset, or an orderly end of 0 bytes.
    EXPECT_TRUE(!n || *n == 0);
}

TEST(StreamSocket, ASendToAPeerThatTakesNothingEndsAfterTheStallTime) {
    auto pair = net::connectedLoopbackPair();
    ASSERT_TRUE(pair) << pair.error().text();
    // Far more than both ends' buffers hold.
    const std::string block(8 << 20, 'x');
    Status sent;
    // Up to 16 blocks of 8 MiB, 128 MiB in all, while the client never reads; the first failed
    // send ends the loop.
    for (int i = 0; i < 16 && sent; ++i) {
        sent = server(*pair).sendAll(block, 50ms);
    }
    EXPECT_FALSE(sent);
}

TEST(ListeningSocket, AcceptsConnectionsUntilInterrupted) {
    auto listening = net::ListeningSocket::open(0);
    ASSERT_TRUE(listening) << listening.error().text();
    // Port 0 lets the system pick a free port, so the real number must be asked for.
    EXPECT_NE(listening->port(), 0);
    EXPECT_FALSE(net::ListeningSocket::open(listening->port())) << "the port is taken";

    // One thread can connect before it accepts, since the system completes the connection and
    // queues it on the listening socket.
    auto connected = net::StreamSocket::connectLoopback(listening->port());
    ASSERT_TRUE(connected) << connected.error().text();
    auto accepted = listening->accept();
    ASSERT_TRUE(std::holds_alternative<net::Accepted>(accepted));
    EXPECT_EQ(std::get<net::Accepted>(accepted).peer, connected->localEndpoint().value());

    // Starts as a different failure, so Interrupted can only have come from accept().
    std::variant<net::Accepted, net::AcceptFailure> waited = net::AcceptFailure::PeerGone;
    std::thread acceptor([&] { waited = listening->accept(); });
    listening->interrupt();
    acceptor.join();
    ASSERT_TRUE(std::holds_alternative<net::AcceptFailure>(waited));
    EXPECT_EQ(std::get<net::AcceptFailure>(waited), net::AcceptFailure::Interrupted);
}

}  // namespace
}  // namespace zarvek
