#pragma once
// Named single-instance locks of the current user: a lock file held with flock here, a named mutex on
// Windows. A lock ends with its holder, however that process ends.

#include <filesystem>
#include <string_view>

namespace zarvek {

// The lock file behind `name`, in the user's runtime folder.
std::filesystem::path launcherLockFile(std::string_view name);

// True while some process holds the named lock.
bool launcherLockHeld(std::string_view name);

}  // namespace zarvek
