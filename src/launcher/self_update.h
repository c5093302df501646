#pragma once
// The signed description of the newest launcher build, and version comparison.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace zarvek {

struct LauncherInfo {
    std::string Version;
    std::string URL;
    std::int64_t Size = 0;
    std::string Hash;
    std::string Notes;
    bool Required = false;
    std::string base;  // where launcher.json came from; not serialised
};
template <class V>
void jsonFields(V& v, LauncherInfo& i) {
    v("version", i.Version);
    v("url", i.URL);
    v("size", i.Size);
    v("hash", i.Hash);
    v("notes", i.Notes);
    v("required", i.Required);
}

inline constexpr std::int64_t kMaxLauncherSize = 268435456;
inline constexpr std::size_t kLauncherInfoLimit = 1048576;

// The whole numbers of a version text, up to its first piece that is not one.
std::vector<std::int64_t> versionParts(std::string_view text);
// -1, 0 or 1.
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace zarvek
