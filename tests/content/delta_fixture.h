#pragma once
// What the delta tests share: a content of small blocks, random bytes, and what the test site served. The
// names live in a namespace of their own so that a test takes them all with one using-directive.

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "support/test_site.h"

namespace zarvek::testing::delta {

inline constexpr std::int64_t kBlock = 1024;
inline constexpr std::string_view kPath = "models/gta3.img";

inline std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>(gen() & 0xff);
    }
    return s;
}

// The first and last byte a "Range: bytes=a-b" header asks for.
inline std::pair<std::int64_t, std::int64_t> askedRange(std::string_view range) {
    const std::string_view bounds = range.substr(6);  // after "bytes="
    const auto dash = bounds.find('-');
    return {text::parseIntSaturating(bounds.substr(0, dash)),
            text::parseIntSaturating(bounds.substr(dash + 1))};
}

// Bytes [begin, end) of every request for the content (the whole content for one without a range).
inline std::int64_t servedBytes(const TestSite& site, std::int64_t size) {
    std::int64_t sum = 0;
    for (const auto& r : site.requests()) {
        if (r.path != "/files/" + std::string(kPath)) {
            continue;
        }
        std::string range = r.header("Range");
        if (range.empty()) {
            sum += size;
            continue;
        }
        const auto [first, last] = askedRange(range);
        sum += last - first + 1;
    }
    return sum;
}

// Where each ranged request for the game path began.
inline std::vector<std::int64_t> rangeStarts(const TestSite& site, std::string_view path = kPath) {
    std::vector<std::int64_t> out;
    for (const auto& r : site.requests()) {
        std::string range = r.header("Range");
        if (r.path == "/files/" + std::string(path) && !range.empty()) {
            out.push_back(askedRange(range).first);
        }
    }
    return out;
}

// A content of 64 blocks and a bit, changed below the ways updates change archives.
inline const std::string& oldContent() {
    static const std::string old = randomBytes(64 * kBlock + 300, 7);
    return old;
}

}  // namespace zarvek::testing::delta
