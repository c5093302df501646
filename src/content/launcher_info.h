#pragma once
// The signed description of the newest launcher build: the payload of launcher.json, a signed file of kind
// "launcher". The launcher reads it; the release tool writes it.

#include <cstdint>
#include <string>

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

    // A hash of 64 hexadecimal digits, a size within 1 to kMaxLauncherSize and an address.
    bool complete() const;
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

}  // namespace zarvek
