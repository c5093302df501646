#pragma once
// The user's well-known folders.

#include <filesystem>

namespace zarvek {

struct KnownFolders {
    // Where per-user application data roams ("AppData\Roaming" on Windows, XDG config home here).
    static std::filesystem::path roamingAppData();
    static std::filesystem::path documents();
    static std::filesystem::path desktop();
    static std::filesystem::path home();
};

// The folder a new game goes to when the player has chosen none.
std::filesystem::path defaultGameDir();

}  // namespace zarvek
