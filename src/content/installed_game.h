#pragma once
// What is known of a game installed by the launcher without running one: the game folder the launcher
// saved in its data folder, and how much its file index says lies in a game folder. The installer asks
// both before it removes the launcher.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace zarvek {

// The launcher's settings file in its data folder.
inline constexpr std::string_view kSettingsFileName = "settings.json";

// The game folder saved in the launcher's settings file of that data folder; empty when there is none,
// when the file cannot be read, or when it holds no folder as text.
std::string SavedGameDir(const std::filesystem::path& dataDir);

// The number of files in a game folder's index and the sum of their sizes; (0, 0) for an empty folder
// name, and for a folder without an index.
std::pair<int, std::int64_t> InstalledSize(const std::filesystem::path& gameDir);

}  // namespace zarvek
