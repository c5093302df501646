// The file index comes from the game folder, which anything may have written: parsing must never crash,
// and whatever parses must come back unchanged after a write and a second read.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "content/index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto index = zarvek::parseIndex(text);
    if (!index) {
        return 0;
    }
    std::string written = zarvek::encodeIndex(*index);
    auto again = zarvek::parseIndex(written);
    if (!again || again->Version != index->Version || again->Files != index->Files) {
        std::abort();
    }
    return 0;
}
