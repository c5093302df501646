#pragma once
// The SA-MP client's own settings file, "sa-mp.cfg": six of its options read into a fixed view, and one
// option at a time rewritten with every other line kept.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace zarvek {

struct GameSettings {
    bool Exists = false;
    std::string Path;
    std::int64_t FPSLimit = 0;
    std::int64_t PageSize = 0;
    bool Timestamp = false;
    bool MultiCore = false;
    bool DisableHeadMove = false;
    bool AudioMsgOff = false;
};
template <class V>
void jsonFields(V& v, GameSettings& g) {
    v("exists", g.Exists);
    v("path", g.Path);
    v("fpslimit", g.FPSLimit);
    v("pagesize", g.PageSize);
    v("timestamp", g.Timestamp);
    v("multicore", g.MultiCore);
    v("disableheadmove", g.DisableHeadMove);
    v("audiomsgoff", g.AudioMsgOff);
}

inline constexpr std::size_t kCfgSizeLimit = 1048576;

// The file inside the user files folder.
std::filesystem::path cfgPath(const std::filesystem::path& userFilesDir);

// The six values after reading (defaults for what is missing), and whether the file could be read.
std::pair<std::map<std::string, std::int64_t>, bool> readCfg(const std::filesystem::path& path);
// The same over text already read, for callers that hold the bytes.
std::map<std::string, std::int64_t> parseCfg(std::string_view text);

GameSettings ReadGameSettings(const std::filesystem::path& userFilesDir);
Status WriteGameSetting(const std::filesystem::path& userFilesDir, std::string_view name,
                        std::string_view value);
// The new file text for one option set; the rules of WriteGameSetting without the disk.
Result<std::string> rewriteCfg(std::string_view current, std::string_view name, std::string_view value);

}  // namespace zarvek
