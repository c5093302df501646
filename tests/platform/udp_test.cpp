// UDP on the loopback: a bound socket and a connected one talk to each other, and every wait ends at its
// deadline.

#include <gtest/gtest.h>

#include "base/cancel.h"
#include "platform/udp.h"

namespace zarvek {
namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;

// The length comes from the view, not from a terminator, so zero bytes inside the text are kept.
std::vector<std::uint8_t> bytes(std::string_view s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

TEST(Udp, ADatagramGoesToTheServerAndItsAnswerComesBackToThePeerOnly) {
    // Port 0 lets the system pick a free port, so parallel runs do not collide; port() then tells
    // the peer where to connect.
    auto server = UdpBoundSocket::bindLoopback(0);
    ASSERT_TRUE(server) << server.error().text();
    ASSERT_NE(server->port(), 0);
    auto peer = UdpPeerSocket::connect({127, 0, 0, 1}, server->port());
    ASSERT_TRUE(peer) << peer.error().text();

    // One fixed moment bounds the send and both receives of the peer together, whereas receiveFrom
    // takes a duration counted from its call.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The sv suffix matters: the view holds all 8 bytes, while a plain literal would end at the
    // first zero, after 5.
    ASSERT_TRUE(peer->send(bytes("SAMP\x7f\0\0\x01"sv), deadline));
    auto request = server->receiveFrom(30s);
    ASSERT_TRUE(request) << request.error().text();
    EXPECT_EQ(request->data, bytes("SAMP\x7f\0\0\x01"sv));
    EXPECT_EQ(ipText(request->fromIp), "127.0.0.1");

    // A stranger's datagram to the peer's port never reaches it; the server's answer does.
    auto stranger = UdpBoundSocket::bindLoopback(0);
    ASSERT_TRUE(stranger);
    // The stranger sends first, so an unfiltered socket would hand over "not you" before the
    // answer and fail the comparison below.
    ASSERT_TRUE(stranger->sendTo(bytes("not you"), request->fromIp, request->fromPort));
    ASSERT_TRUE(server->sendTo(bytes("answer"), request->fromIp, request->fromPort));
    std::array<std::uint8_t, 64> buffer{};
    auto got = peer->receive(buffer, deadline);
    ASSERT_TRUE(got) << got.error().text();
    // Only the received count is compared: 6 bytes of the 64, the rest being untouched zeros.
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got)), "answer");

    // A datagram longer than the buffer is cut to it.
    ASSERT_TRUE(server->sendTo(bytes("0123456789"), request->fromIp, request->fromPort));
    std::array<std::uint8_t, 4> small{};
    auto cut = peer->receive(small, deadline);
    ASSERT_TRUE(cut) << cut.error().text();
    // Ten bytes were sent, yet the reported count is the 4 that were stored.
    EXPECT_EQ(*cut, small.size());
    EXPECT_EQ(std::string(small.begin(), small.end()), "0123");
}

TEST(Udp, WaitsEndAtTheirDeadlineWithADeadlineError) {
    auto server = UdpBoundSocket::bindLoopback(0);
    ASSERT_TRUE(server);
    // Nobody sends to this port, so only the deadline can end the wait. The error kind sets a
    // timeout apart from a socket failure.
    auto quiet = server->receiveFrom(50ms);
    ASSERT_FALSE(quiet);
    EXPECT_TRUE(quiet.error().hasKind(ErrorKind::Deadline));

    auto peer = UdpPeerSocket::connect({127, 0, 0, 1}, server->port());
    ASSERT_TRUE(peer);
    std::array<std::uint8_t, 16> buffer{};
    auto none = peer->receive(buffer, std::chrono::steady_clock::now() + 50ms);
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().hasKind(ErrorKind::Deadline));
}

TEST(Udp, APortInUseCannotBeBoundTwice) {
    auto first = UdpBoundSocket::bindLoopback(0);
    ASSERT_TRUE(first);
    // The first socket is still open here and keeps its port taken.
    auto second = UdpBoundSocket::bindLoopback(first->port());
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().text().find("не удалось занять порт"), std::string::npos)
        << second.error().text();
}

TEST(Udp, AnAddressLiteralResolvesToItself) {
    CancelToken token = CancelToken::none();
    auto found = resolveIPv4("127.0.0.1", token);
    ASSERT_TRUE(found) << found.error().text();
    // Must stop the test on a mismatch, because front() on an empty list is undefined.
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(ipText(found->front()), "127.0.0.1");
    auto empty = resolveIPv4("", token);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace zarvek
