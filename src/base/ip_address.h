#pragma once
// Numeric IP addresses written as text, read without the system's socket library, so that portable code
// can tell a loopback peer from any other.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zarvek {

// "192.168.0.1": exactly four decimal parts of 0 to 255, without leading zeros.
std::optional<std::array<std::uint8_t, 4>> parseIpv4(std::string_view text);
// "2001:db8::1", "::ffff:10.0.0.1": eight groups of up to four hexadecimal digits, one "::" standing for
// the missing ones, an IPv4 address in place of the last two. No zone ("%eth0"), no brackets.
std::optional<std::array<std::uint8_t, 16>> parseIpv6(std::string_view text);

// True for an address of 127.0.0.0/8 or ::1, written as a number; a name is never one.
bool isLoopbackAddress(std::string_view text);

}  // namespace zarvek
