// The folder rules and the deferred removal agree: every folder the wizard accepts is one whose launcher
// and folder the uninstaller's removal takes, and a folder the removal could not name is refused up front
// with a message that says why. Built for both systems: what cmd.exe cannot carry differs from what the
// shell cannot.

#include <gtest/gtest.h>

#include <string>

#include "base/names.h"
#include "setup/installer.h"
#include "setup/later_filters.h"

namespace zarvek::setup {
namespace {

#ifdef _WIN32
constexpr bool kCommandProcessor = true;
const std::string kParent = "C:\\Users\\Игрок\\Games\\";
const std::string kSeparator = "\\";
#else
constexpr bool kCommandProcessor = false;
const std::string kParent = "/home/игрок/Games/";
const std::string kSeparator = "/";
#endif

TEST(RemovableFolder, EveryFolderTheWizardAcceptsIsOneTheDeferredRemovalTakes) {
    struct Case {
        std::string name;
        bool refusedByCmd;  // cmd.exe pastes the path into its command line
        bool refusedEverywhere = false;
        std::string problem = {};
    };
    const Case cases[] = {
        {"ZARVEK PROJECT", false},
        {"Игры и друзья", false},
        {"100% & (скобки) ^x !", false},
        {"$(touch pwned)", false},
        {"`touch pwned`", false},
        {"a\"b", true, false, "В пути есть недопустимый знак (кавычка) — выберите другую папку"},
        {"new\nline", true, false, "В пути есть недопустимый знак (перевод строки) — выберите другую папку"},
        {"carriage\rreturn", true, false,
         "В пути есть недопустимый знак (возврат каретки) — выберите другую папку"},
        {std::string("nul\0byte", 8), true, true,
         "В пути есть недопустимый знак (нулевой символ) — выберите другую папку"},
    };
    for (const Case& c : cases) {
        const std::string dir = kParent + c.name;
        SCOPED_TRACE(dir);
        const std::string exe = dir + kSeparator + std::string(kLauncherExeName);
        const bool refused = c.refusedEverywhere || (kCommandProcessor && c.refusedByCmd);
        const std::string problem = checkDir(dir);
        EXPECT_EQ(problem, refused ? c.problem : "");
        if (problem.empty()) {
            EXPECT_TRUE(cmdSafe(exe) && laterFile(exe)) << "the launcher would stay";
            EXPECT_TRUE(cmdSafe(exe + ".old") && cmdSafe(exe + ".new"));
            EXPECT_TRUE(cmdSafe(dir)) << "the folder would stay";
        } else {
            EXPECT_FALSE(cmdSafe(dir));
        }
    }
}

}  // namespace
}  // namespace zarvek::setup
