/*
 * Decodes padded base64 through a 256-entry table that maps a character to its 6-bit value or to a
 * mark for anything else. The padding settles the output size first. The full quads are then
 * decoded without a branch on errors, which are gathered and tested once afterwards. The last quad
 * is handled apart, since only there may padding stand and leftover bits need a check. One bad
 * character anywhere makes the whole result nullopt.
 */
#include "content/base64_strict.h"

#include <array>
#include <cstdint>

namespace zarvek {

namespace {

// Both top bits are set, so the mark survives when table values are ORed together; real values, 0
// to 63, never reach those bits.
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> makeTable() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) {
        v = kInvalid;
    }
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::uint8_t i = 0; i < 64; ++i) {
        t[static_cast<unsigned char>(alphabet[i])] = i;
    }
    return t;
}

constexpr std::array<std::uint8_t, 256> kTable = makeTable();

}  // namespace

std::optional<std::string> decodeBase64Strict(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    if (text.empty()) {
        return std::string();
    }
    // At least four characters are present here, so reading the second last is in range. Eight
    // characters with one "=" give 2 * 3 - 1 = 5 bytes.
    std::size_t pad = 0;
    if (text.back() == '=') {
        pad = text[text.size() - 2] == '=' ? 2 : 1;
    }
    const std::size_t quads = text.size() / 4;
    const std::size_t outSize = quads * 3 - pad;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    bool valid = true;
    std::string out;
    out.resize_and_overwrite(outSize, [&](char* p, std::size_t) {
        std::uint8_t bad = 0;
        // Every quad but the last: four alphabet characters, three bytes.
        for (std::size_t q = 0; q + 1 < quads; ++q) {
            const unsigned char* s = in + q * 4;
            std::uint8_t a = kTable[s[0]], b = kTable[s[1]], c = kTable[s[2]], d = kTable[s[3]];
            bad |= static_cast<std::uint8_t>(a | b | c | d);
            // "TWFu" gives 19, 22, 5 and 46, which join to 0x4D616E, the bytes of "Man".
            std::uint32_t v = (std::uint32_t(a & 63) << 18) | (std::uint32_t(b & 63) << 12) |
                              (std::uint32_t(c & 63) << 6) | std::uint32_t(d & 63);
            p[q * 3] = static_cast<char>(v >> 16);
            p[q * 3 + 1] = static_cast<char>(v >> 8);
            p[q * 3 + 2] = static_cast<char>(v);
        }
        // An invalid character has the top bits set; alphabet values stay below 64.
        valid = (bad & 0xC0) == 0;
        const unsigned char* s = in + (quads - 1) * 4;
        std::uint8_t a = kTable[s[0]], b = kTable[s[1]];
        // Only the padding counted above reads as zero; an "=" elsewhere, as in "A=AA", maps to
        // kInvalid and fails.
        std::uint8_t c = pad >= 2 ? 0 : kTable[s[2]];
        std::uint8_t d = pad >= 1 ? 0 : kTable[s[3]];
        if (((a | b | c | d) & 0xC0) != 0) {
            valid = false;
            return outSize;
        }
        // "TQ==" joins to 0x4D0000 and yields "M"; "TR==" joins to 0x4D1000, whose low 16 bits are
        // not zero, and is refused.
        std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | d;
        // The bits after the last byte must be zero: one spelling per byte string.
        if ((pad == 1 && (v & 0xFF) != 0) || (pad == 2 && (v & 0xFFFF) != 0)) {
            valid = false;
            return outSize;
        }
        char* last = p + (quads - 1) * 3;
        last[0] = static_cast<char>(v >> 16);
        if (pad < 2) {
            last[1] = static_cast<char>(v >> 8);
        }
        if (pad < 1) {
            last[2] = static_cast<char>(v);
        }
        return outSize;
    });
    if (!valid) {
        return std::nullopt;
    }
    return out;
}

}  // namespace zarvek
