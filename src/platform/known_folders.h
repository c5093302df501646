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
    // Per-user application files that do not roam ("AppData\Local" on Windows, XDG data home here).
    static std::filesystem::path localAppData();
    // The folder of the applications menu's entries (the Start menu's "Programs" on Windows).
    static std::filesystem::path programs();
};

// The folder a new game goes to when the player has chosen none.
std::filesystem::path defaultGameDir();

}  // namespace zarvek
