#pragma once

#include <cstdint>
#include <filesystem>

#include "base/error.h"

namespace zarvek {

// Bytes available to the calling user on the volume of the nearest existing folder of path.
Result<std::int64_t> diskFree(const std::filesystem::path& path);

}  // namespace zarvek
