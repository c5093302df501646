/*
 * Checks what can be learned about an installed game from disk alone: its folder from the saved
 * settings, and its file count and total size from the index. Both lookups answer with an empty
 * value when their file is missing or broken, so callers get no separate error.
 */
#include "content/installed_game.h"

#include <gtest/gtest.h>

#include <string>

#include "content/index.h"
#include "support/temp_dir.h"

namespace zarvek {
namespace {

using testing::TempDir;

TEST(SavedGameDir, ReadsTheGameFolderOfADataFolderAndIsEmptyWhenItCannot) {
    struct Case {
        const char* name;
        const char* settings;  // nullptr: no settings file
        std::string want;
    };
    // Only game_dir matters: a wrong type in it gives an empty result, while a wrong type in
    // threads must not lose the folder.
    const Case cases[] = {
        {"no settings file", nullptr, ""},
        {"a saved folder", R"({"game_dir":"/games/gta","threads":4})", "/games/gta"},
        {"a Cyrillic folder", R"({"game_dir":"/игры/gta"})", "/игры/gta"},
        {"the name in another case", R"({"Game_Dir":"/games/gta"})", "/games/gta"},
        {"a broken file", "{", ""},
        {"no folder saved", R"({"nick":"Max"})", ""},
        {"a null folder", R"({"game_dir":null})", ""},
        {"a folder that is no text", R"({"game_dir":7,"nick":"Max"})", ""},
        {"another key of the wrong type", R"({"threads":"many","game_dir":"/games/gta"})", "/games/gta"},
        {"no object", R"(["/games/gta"])", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Without settings even the data folder is absent, as only this write creates it.
        if (c.settings != nullptr) {
            dir.write("data/settings.json", c.settings);
        }
        EXPECT_EQ(SavedGameDir(dir / "data"), c.want);
    }
}

TEST(InstalledSize, CountsTheFilesOfTheIndexAndTheirSizes) {
    TempDir dir;
    EXPECT_EQ(InstalledSize({}), std::make_pair(0, std::int64_t{0}));
    EXPECT_EQ(InstalledSize(dir / "no-index"), std::make_pair(0, std::int64_t{0}));

    Index index;
    index.Files["gta_sa.exe"].Size = 14383616;
    index.Files["models/gta3.img"].Size = 5000000000;  // beyond 32 bits
    index.Files["empty.txt"].Size = 0;
    dir.write("game/.zarvek/index.json", encodeIndex(index));
    // The empty file still counts, giving 3 files, and the sizes add up to 5014383616 bytes.
    EXPECT_EQ(InstalledSize(dir / "game"), std::make_pair(3, std::int64_t{14383616} + 5000000000));

    dir.write("damaged/.zarvek/index.json", "{\"files\":");
    EXPECT_EQ(InstalledSize(dir / "damaged"), std::make_pair(0, std::int64_t{0}));
}

}  // namespace
}  // namespace zarvek
