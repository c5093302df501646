/*
 * Turns numeric IPv4 and IPv6 text into bytes in network order and tests such text for a loopback
 * address. The parsers read the text from left to right and must use all of it: a stray character,
 * a missing part or trailing text gives nullopt instead of a partial result. IPv6 text is split at
 * "::", each side becomes a list of 16-bit groups, and zeros fill the gap between them.
 */
#include "base/ip_address.h"

#include <algorithm>
#include <vector>

namespace zarvek {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The 16-bit groups of `text`, a part of an address between or around "::"; an IPv4 address may end it
// when `ipv4Allowed`.
std::optional<std::vector<std::uint16_t>> groupsOf(std::string_view text, bool ipv4Allowed) {
    std::vector<std::uint16_t> groups;
    // An empty side is valid: in "::1" nothing stands before the gap.
    if (text.empty()) {
        return groups;
    }
    for (;;) {
        const std::size_t colon = text.find(':');
        std::string_view group = text.substr(0, colon);
        if (colon == std::string_view::npos && ipv4Allowed && group.find('.') != std::string_view::npos) {
            auto v4 = parseIpv4(group);
            if (!v4) {
                return std::nullopt;
            }
            groups.push_back(static_cast<std::uint16_t>(((*v4)[0] << 8) | (*v4)[1]));
            groups.push_back(static_cast<std::uint16_t>(((*v4)[2] << 8) | (*v4)[3]));
            return groups;
        }
        // At most four digits keep the value within 16 bits, so the cast below loses nothing.
        if (group.empty() || group.size() > 4) {
            return std::nullopt;
        }
        unsigned value = 0;
        for (char c : group) {
            const int digit = hexValue(c);
            if (digit < 0) {
                return std::nullopt;
            }
            value = value * 16 + static_cast<unsigned>(digit);
        }
        groups.push_back(static_cast<std::uint16_t>(value));
        if (colon == std::string_view::npos) {
            return groups;
        }
        text.remove_prefix(colon + 1);
    }
}

}  // namespace

std::optional<std::array<std::uint8_t, 4>> parseIpv4(std::string_view text) {
    std::array<std::uint8_t, 4> out{};
    for (std::size_t part = 0; part < out.size(); ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.') {
                return std::nullopt;
            }
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        unsigned value = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
            value = value * 10 + static_cast<unsigned>(text[digits] - '0');
            ++digits;
            // Stopping at the fourth digit also keeps a long run of digits from overflowing
            // `value`.
            if (digits > 3) {
                return std::nullopt;
            }
        }
        // "0" passes, while "01" and "256" do not.
        if (digits == 0 || value > 255 || (digits > 1 && text.front() == '0')) {
            return std::nullopt;
        }
        out[part] = static_cast<std::uint8_t>(value);
        text.remove_prefix(digits);
    }
    if (!text.empty()) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::array<std::uint8_t, 16>> parseIpv6(std::string_view text) {
    const std::size_t gap = text.find("::");
    std::vector<std::uint16_t> groups;
    if (gap == std::string_view::npos) {
        auto all = groupsOf(text, true);
        if (!all || all->size() != 8) {
            return std::nullopt;
        }
        groups = std::move(*all);
    } else {
        std::string_view after = text.substr(gap + 2);
        // The search starts after the first gap, so "1::2::3" is refused: the split of zeros would
        // be ambiguous.
        if (after.find("::") != std::string_view::npos) {
            return std::nullopt;
        }
        auto head = groupsOf(text.substr(0, gap), false);
        auto tail = groupsOf(after, true);
        // "::" stands for at least one group.
        if (!head || !tail || head->size() + tail->size() > 7) {
            return std::nullopt;
        }
        groups = std::move(*head);
        // Zeros extend the head up to where the tail starts. For "2001:db8::1" the head grows from
        // 2 groups to 7, and the tail's one group makes 8.
        groups.resize(8 - tail->size(), 0);
        groups.insert(groups.end(), tail->begin(), tail->end());
    }
    std::array<std::uint8_t, 16> out{};
    for (std::size_t i = 0; i < 8; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
        out[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xFF);
    }
    return out;
}

bool isLoopbackAddress(std::string_view text) {
    if (auto v4 = parseIpv4(text)) {
        return (*v4)[0] == 127;
    }
    if (auto v6 = parseIpv6(text)) {
        // The first 15 bytes must be zero and the last 1, so any spelling of ::1 matches, such as
        // "0:0:0:0:0:0:0:1".
        return std::all_of(v6->begin(), v6->end() - 1, [](std::uint8_t b) { return b == 0; }) &&
               v6->back() == 1;
    }
    return false;
}

}  // namespace zarvek
