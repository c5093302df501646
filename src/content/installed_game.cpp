#include "content/installed_game.h"

#include <string_view>

#include "base/file.h"
#include "base/json.h"
#include "content/index.h"

namespace zarvek {

namespace {

// Of the launcher's settings file only the game folder is read here, the way the launcher reads it: a
// missing, unreadable or broken file, or a value of the wrong type, leaves the folder empty.
struct SavedFolder {
    std::string GameDir;
};

template <class V>
void jsonFields(V& v, SavedFolder& s) {
    v("game_dir", s.GameDir);
}

}  // namespace

std::string SavedGameDir(const std::filesystem::path& dataDir) {
    auto data = readFile(dataDir / kSettingsFileName);
    if (!data) {
        return {};
    }
    SavedFolder saved;
    if (!json::decode(*data, saved, json::Mode::KeepDefaults)) {
        return {};
    }
    return saved.GameDir;
}

std::pair<int, std::int64_t> InstalledSize(const std::filesystem::path& gameDir) {
    if (gameDir.empty()) {
        return {0, 0};
    }
    Index index = LoadIndex(gameDir);
    std::int64_t bytes = 0;
    for (const auto& [path, entry] : index.Files) {
        bytes += entry.Size;
    }
    return {static_cast<int>(index.Files.size()), bytes};
}

}  // namespace zarvek
