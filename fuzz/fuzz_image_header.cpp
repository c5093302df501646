// Picture headers read before any decoding: a hostile file yields a size or an error, never a crash.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "game/thumbnail.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zarvek;
    auto header = imageHeaderOf(std::string_view(reinterpret_cast<const char*>(data), size));
    if (header) {
        ImageSize t = thumbSize(*header);
        if (header->width > 0 && header->height > 0 && (t.width < 1 || t.width > 480 || t.height < 1)) {
            std::abort();
        }
    }
    return 0;
}
