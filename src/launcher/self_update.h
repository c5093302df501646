#pragma once
// Version comparison for the launcher's self-update.

#include <cstdint>
#include <string_view>
#include <vector>

namespace zarvek {

// The whole numbers of a version text, up to its first piece that is not one.
std::vector<std::int64_t> versionParts(std::string_view text);
// -1, 0 or 1.
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace zarvek
