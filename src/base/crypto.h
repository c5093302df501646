#pragma once
// Hashing over OpenSSL's libcrypto, and base64.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarvek {

// Incremental SHA-256.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(const void* data, std::size_t size);
    void update(std::string_view data) { update(data.data(), data.size()); }
    // 64 lower-case hexadecimal digits; the object is reset for a new message afterwards.
    std::string finishHex();
    std::array<std::uint8_t, 32> finish();

  private:
    struct Context;
    std::unique_ptr<Context> ctx_;
};

std::string sha256Hex(std::string_view data);
std::string sha1Hex(std::string_view data);
std::string hexLower(const std::uint8_t* data, std::size_t size);
// True for exactly 64 lower-case hexadecimal digits.
bool isSha256Hex(std::string_view s);

// Standard base64 with padding; decoding is strict (no white space, no missing or extra padding, unused
// bits zero), so that one byte string has exactly one accepted spelling.
std::string base64Encode(std::string_view data);
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace zarvek
