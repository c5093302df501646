/*
 * Feeds tables of address texts to parseIpv4 and parseIpv6, and two lists of hosts to
 * isLoopbackAddress. The parsers answer with an optional that is empty for refused text and
 * otherwise holds the address bytes, highest first. The loopback check takes the raw text and
 * answers a plain yes or no, so malformed text and host names count as no.
 */
#include "base/ip_address.h"

#include <gtest/gtest.h>

namespace zarvek {
namespace {

TEST(IpAddress, Ipv4IsFourDecimalPartsOfAByte) {
    struct Case {
        const char* text;
        bool valid;
        // Compared only when valid is true, so refused rows leave it empty.
        std::array<std::uint8_t, 4> bytes;
    };
    const Case cases[] = {
        {"127.0.0.1", true, {127, 0, 0, 1}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"255.255.255.255", true, {255, 255, 255, 255}},
        {"192.168.10.20", true, {192, 168, 10, 20}},
        {"256.0.0.1", false, {}},
        {"127.0.0", false, {}},
        {"127.0.0.1.", false, {}},
        {"127.0.0.1.5", false, {}},
        {"127..0.1", false, {}},
        {"127.00.0.1", false, {}},  // a leading zero reads as octal elsewhere
        {"0127.0.0.1", false, {}},
        {"127.0.0.x", false, {}},
        {" 127.0.0.1", false, {}},
        {"127.0.0.1 ", false, {}},
        {"", false, {}},
        {"localhost", false, {}},
    };
    for (const Case& c : cases) {
        auto parsed = parseIpv4(c.text);
        // ASSERT rather than EXPECT: a wrongly refused text must end the test here, before the
        // empty optional is dereferenced below.
        ASSERT_EQ(parsed.has_value(), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(*parsed, c.bytes) << c.text;
        }
    }
}

TEST(IpAddress, Ipv6HasEightGroupsOrOneGapAndMayEndInIpv4) {
    struct Case {
        const char* text;
        bool valid;
        // Each group gives two bytes, high byte first: 2001 becomes 0x20, 0x01, and DB8 becomes
        // 0x0d, 0xb8. The empty braces of the valid "::" row stand for sixteen zero bytes.
        std::array<std::uint8_t, 16> bytes;
    };
    const Case cases[] = {
        {"::1", true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"::", true, {}},
        {"0:0:0:0:0:0:0:1", true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"2001:DB8::ff00:42", true, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0x00, 0x00, 0x42}},
        {"fe80::", true, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"::ffff:127.0.0.1", true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1}},
        {"1:2:3:4:5:6:7:8", true, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
        {"1:2:3:4:5:6:7:8:9", false, {}},
        {"1:2:3:4:5:6:7", false, {}},
        {"1:2:3:4::5:6:7:8", false, {}},  // the gap must stand for at least one group
        {"1::2::3", false, {}},
        {":::1", false, {}},
        {"12345::1", false, {}},
        {"::1:", false, {}},
        {":1::", false, {}},
        {"::g", false, {}},
        {"::1%eth0", false, {}},
        {"[::1]", false, {}},
        {"1.2.3.4::", false, {}},  // IPv4 only at the end
        {"::256.0.0.1", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        auto parsed = parseIpv6(c.text);
        ASSERT_EQ(parsed.has_value(), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(*parsed, c.bytes) << c.text;
        }
    }
}

TEST(IpAddress, LoopbackIsTheWhole127NetworkAndColonColonOne) {
    // The spelling does not matter, only the value: in "0::1" the gap stands for six zero groups,
    // giving the same bytes as "::1".
    for (const char* loopback : {"127.0.0.1", "127.255.0.9", "::1", "0:0:0:0:0:0:0:1", "0::1"}) {
        EXPECT_TRUE(isLoopbackAddress(loopback)) << loopback;
    }
    for (const char* other :
         {"128.0.0.1", "10.0.0.1", "::", "::2", "::ffff:127.0.0.1", "1::1", "localhost", "127.1", ""}) {
        EXPECT_FALSE(isLoopbackAddress(other)) << other;
    }
}

}  // namespace
}  // namespace zarvek
