// The query strings of the local API: percent escapes and the split into names and values.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/request_reader.h"

namespace {

// Escapes every byte, the way a page would encode any text.
std::string escapeAll(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zarvek;
    std::string_view input(reinterpret_cast<const char*>(data), size);

    auto decoded = percentDecode(input);
    auto decodedPlus = percentDecode(input, true);
    if (decoded.has_value() != decodedPlus.has_value() || (decoded && decoded->size() > input.size())) {
        std::abort();
    }
    // Any text survives being escaped and decoded again.
    auto back = percentDecode(escapeAll(input), true);
    if (!back || *back != input) {
        std::abort();
    }

    auto query = parseQuery(input);
    std::size_t pairs = 1;
    for (char c : input) {
        pairs += c == '&';
    }
    if (query.size() > pairs) {
        std::abort();
    }
    // A query rebuilt from what was read reads the same.
    std::string rebuilt;
    for (const auto& [name, value] : query) {
        if (!rebuilt.empty()) {
            rebuilt += '&';
        }
        rebuilt += escapeAll(name) + "=" + escapeAll(value);
    }
    if (parseQuery(rebuilt) != query) {
        std::abort();
    }
    return 0;
}
