/*
 * Computes SHA-256 and SHA-1 digests through OpenSSL and converts bytes to hexadecimal and to and
 * from base64. The incremental hasher owns one digest context, set up on construction, fed by
 * update and set up again by finish, so one object can hash several messages in turn. The one-call
 * SHA-256 helper runs on that class, and both hex digests are spelled by the same routine. Encoder
 * and decoder share one alphabet: the decoding table is built from it at compile time, so the two
 * directions cannot disagree.
 */
#include "base/crypto.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>

namespace zarvek {

// Defined here rather than in the header, so that users of the class do not need the OpenSSL
// headers.
struct Sha256::Context {
    EVP_MD_CTX* md = nullptr;
    Context() : md(EVP_MD_CTX_new()) { EVP_DigestInit_ex(md, EVP_sha256(), nullptr); }
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Context>()) {}
// The destructor and the moves are defaulted here because unique_ptr must see the complete Context
// to delete it. A moved-from object has no context, so assign to it before using it again.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
    EVP_DigestUpdate(ctx_->md, data, size);
}

std::array<std::uint8_t, 32> Sha256::finish() {
    std::array<std::uint8_t, 32> out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_->md, out.data(), &len);
    // A finalised context takes no more data until it is initialised again; this makes the next
    // update start a new message.
    EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr);
    return out;
}

std::string Sha256::finishHex() {
    auto digest = finish();
    return hexLower(digest.data(), digest.size());
}

std::string hexLower(const std::uint8_t* data, std::size_t size) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        // High half first: 0x3F becomes "3" and then "f".
        out[2 * i] = hex[data[i] >> 4];
        out[2 * i + 1] = hex[data[i] & 0xf];
    }
    return out;
}

std::string sha256Hex(std::string_view data) {
    Sha256 h;
    h.update(data);
    return h.finishHex();
}

std::string sha1Hex(std::string_view data) {
    std::uint8_t out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out, &len, EVP_sha1(), nullptr);
    return hexLower(out, len);
}

bool isSha256Hex(std::string_view s) {
    if (s.size() != 64) {
        return false;
    }
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(std::string_view data) {
    std::string out;
    // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto byte = [&](std::size_t k) {
        // Goes through unsigned char because a plain char may be signed: 0xFF would widen to
        // 0xFFFFFFFF and spill over the neighbouring bytes in v.
        return static_cast<std::uint32_t>(static_cast<unsigned char>(data[k]));
    };
    for (; i + 3 <= data.size(); i += 3) {
        std::uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    std::size_t rest = data.size() - i;
    if (rest == 1) {
        // The missing low bytes count as zero: "M" (0x4D) gives v = 0x4D0000, sextets 19 and 16,
        // hence "TQ==".
        std::uint32_t v = byte(i) << 16;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out += "==";
    } else if (rest == 2) {
        std::uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

namespace {

constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> makeTable() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) {
        v = kInvalid;
    }
    // Stops at 64 to leave out the string's terminating zero. "=" keeps kInvalid, so padding
    // anywhere but at the very end is refused like any foreign character.
    for (std::uint8_t i = 0; i < 64; ++i) {
        t[static_cast<unsigned char>(kAlphabet[i])] = i;
    }
    return t;
}

constexpr std::array<std::uint8_t, 256> kTable = makeTable();

}  // namespace

// Signed files carry tens of megabytes of base64: every quad but the last is decoded without a branch per
// character, and the validity of all of them is checked once at the end.
std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    if (text.empty()) {
        return std::string();
    }
    std::size_t pad = 0;
    if (text.back() == '=') {
        // Looking at the second-last character is in bounds: the text is not empty and its length
        // is a multiple of 4.
        pad = text[text.size() - 2] == '=' ? 2 : 1;
    }
    const std::size_t quads = text.size() / 4;
    const std::size_t outSize = quads * 3 - pad;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    bool valid = true;
    std::string out;
    // Writes straight into the string's buffer, which saves filling it with zeros first. The
    // lambda cannot return an error, so it reports through valid, tested after the call.
    out.resize_and_overwrite(outSize, [&](char* p, std::size_t) {
        std::uint8_t bad = 0;
        // Every quad but the last: four alphabet characters, three bytes.
        for (std::size_t q = 0; q + 1 < quads; ++q) {
            const unsigned char* s = in + q * 4;
            std::uint8_t a = kTable[s[0]], b = kTable[s[1]], c = kTable[s[2]], d = kTable[s[3]];
            // Collects the bits of every looked-up value, so one invalid character anywhere leaves
            // its mark until the check after the loop.
            bad |= static_cast<std::uint8_t>(a | b | c | d);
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
        // Padded positions count as zero instead of being looked up, since the table would report
        // "=" as invalid.
        std::uint8_t c = pad >= 2 ? 0 : kTable[s[2]];
        std::uint8_t d = pad >= 1 ? 0 : kTable[s[3]];
        if (((a | b | c | d) & 0xC0) != 0) {
            valid = false;
            return outSize;
        }
        // "TWE=" gives sextets 19, 22, 4 and v = 0x4D6100: the low byte is zero, so it decodes to
        // "Ma". "TWF=" gives 0x4D6140 and is refused.
        std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | d;
        // The bits after the last byte must be zero: one spelling per byte string.
        if ((pad == 1 && (v & 0xFF) != 0) || (pad == 2 && (v & 0xFFFF) != 0)) {
            valid = false;
            return outSize;
        }
        char* last = p + (quads - 1) * 3;
        last[0] = static_cast<char>(v >> 16);
        // outSize already leaves out the padded bytes, so writing them would go past the end of
        // the result.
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
