#pragma once
// The defaults block built into this executable (see content/defaults.h for its layout). Its bytes are
// rewritten in the finished file by the release tool and the installer, so the program reads them in
// place at every start instead of trusting anything known when it was compiled.

#include <cstdint>
#include <span>
#include <string_view>

namespace zarvek {

std::span<const std::uint8_t, 4096> builtinDefaultsBlock();

inline std::string_view builtinDefaultsText() {
    auto block = builtinDefaultsBlock();
    return {reinterpret_cast<const char*>(block.data()), block.size()};
}

}  // namespace zarvek
