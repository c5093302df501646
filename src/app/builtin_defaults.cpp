#include "app/builtin_defaults.h"

namespace zarvek::detail {
// Defined in the file that the build generates from the ZARVEK_* cache variables.
extern std::uint8_t zarvekBuiltinDefaults[4096];
}  // namespace zarvek::detail

namespace zarvek {

std::span<const std::uint8_t, 4096> builtinDefaultsBlock() {
    std::uint8_t* block = detail::zarvekBuiltinDefaults;
    // Hides where the pointer comes from, so that no optimisation can replace a read of the block by the
    // value it had at build time: the file's bytes are the truth.
    __asm__ __volatile__("" : "+r"(block));
    return std::span<const std::uint8_t, 4096>(block, 4096);
}

}  // namespace zarvek
