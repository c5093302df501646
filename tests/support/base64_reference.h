/*
 * Decodes base64 four characters at a time into a 24-bit number and takes up to three bytes from
 * it; a broken rule gives no result instead of a partial one.
 */
#pragma once
// A plain base64 decoder, one character at a time, that the fast one is checked against: the standard
// alphabet, "=" padding required, no white space, unused bits zero.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarvek::testing {

inline std::optional<std::string> referenceBase64Decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') {
            return c - 'A';
        }
        if (c >= 'a' && c <= 'z') {
            return c - 'a' + 26;
        }
        if (c >= '0' && c <= '9') {
            return c - '0' + 52;
        }
        if (c == '+') {
            return 62;
        }
        if (c == '/') {
            return 63;
        }
        return -1;
    };
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int pad = 0;
        // Padding counts only in the last group. An "=" elsewhere reaches `value`, which returns
        // -1, and the text is refused.
        if (last && text[i + 3] == '=') {
            pad = text[i + 2] == '=' ? 2 : 1;
        }
        std::uint32_t n = 0;
        for (int k = 0; k < 4; ++k) {
            int v = k < 4 - pad ? value(text[i + static_cast<std::size_t>(k)]) : 0;
            if (v < 0) {
                return std::nullopt;
            }
            n = (n << 6) | static_cast<std::uint32_t>(v);
        }
        // One pad leaves 2 unused bits above the pad's own 6, two leave 4 above 12. "TQ==" gives
        // 0x4D0000, the letter M; "TR==" gives 0x4D1000 and is refused.
        if ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0)) {
            return std::nullopt;
        }
        out.push_back(static_cast<char>(n >> 16));
        if (pad < 2) {
            out.push_back(static_cast<char>(n >> 8));
        }
        if (pad < 1) {
            out.push_back(static_cast<char>(n));
        }
    }
    // Empty text passes the length check and skips the loop, so it decodes to an empty string.
    return out;
}

}  // namespace zarvek::testing
