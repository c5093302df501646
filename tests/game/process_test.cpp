#include <gtest/gtest.h>

#include <optional>

#include "base/path_text.h"
#include "game/game_fixture.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace zarvek {
namespace {

using namespace std::chrono_literals;
using testing::FakeGameFolder;
using testing::TempDir;

// Polls: a process just started may take a moment to appear, one ended a moment to go.
bool becomes(bool want, const std::function<bool()>& probe) {
    for (int i = 0; i < 1500; ++i) {  // a bound of 15 s: the state ends the wait
        if (probe() == want) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(ProcessRunning, FindsTheGameByNameIgnoringCaseInsideItsFolderOnly) {
    // A Cyrillic folder as players name theirs: the process list is read in the system's wide form.
    for (const char* folder : {"game folder", "Игры/GTA Сан-Андреас"}) {
        SCOPED_TRACE(folder);
        FakeGameFolder f(folder);
        f.nativeProgram("GTA_SA.EXE");
        std::filesystem::permissions(f.game() / "GTA_SA.EXE", std::filesystem::perms::owner_exec,
                                     std::filesystem::perm_options::add);
        f.runUntilEnded();
        EXPECT_FALSE(processRunning("gta_sa.exe", f.game()));
        ASSERT_TRUE(startDetached(f.game() / "GTA_SA.EXE", {}, f.game()));
        ASSERT_FALSE(f.recorded().empty());
        EXPECT_EQ(f.recorded().front(), "cwd=" + pathToUtf8(f.game()));
        EXPECT_TRUE(processRunning("gta_sa.exe", f.game()));
        EXPECT_TRUE(processRunning("Gta_Sa.Exe", f.game() / "."));
        EXPECT_TRUE(processRunning("gta_sa.exe", f.dir().path()));  // a folder above it holds it too
        EXPECT_FALSE(processRunning("gta_sa.exe", f.bin()));
        EXPECT_FALSE(processRunning("gta_sa.exe", pathFromUtf8(pathToUtf8(f.game()) + " other")));
        EXPECT_FALSE(processRunning("samp.exe", f.game()));
        EXPECT_FALSE(processRunning("", f.game()));
        f.endGame();
        EXPECT_TRUE(becomes(false, [&] { return processRunning("gta_sa.exe", f.game()); }));
    }
}

#ifndef _WIN32
TEST(ProcessRunning, AWindowsProgramUnderWineIsKnownByItsWindowsPath) {
    FakeGameFolder f;
    f.withWine();
    f.windowsProgram("gta_sa.exe");
    f.runUntilEnded();
    ASSERT_TRUE(startDetached(f.bin() / "wine", {pathToUtf8(f.game() / "gta_sa.exe")}, f.game()));
    ASSERT_FALSE(f.recorded().empty());
    EXPECT_TRUE(processRunning("GTA_SA.exe", f.game()));
    EXPECT_FALSE(processRunning("gta_sa.exe", f.bin()));
    EXPECT_FALSE(processRunning("fakegame.exe", f.game()));
    f.endGame();
    EXPECT_TRUE(becomes(false, [&] { return processRunning("gta_sa.exe", f.game()); }));
}

#ifndef _WIN32
// A process table in files is Linux's; the Windows list is a snapshot of the system only.

// One process of a laid-out process table: what /proc shows of it, and where its image link points
// (none: it is ending, so the kernel shows neither; empty: a link that cannot be read).
struct ProcEntry {
    std::string comm;
    std::string firstArgument;
    char state;
    std::optional<std::string> exe;
};

bool runningIn(const TempDir& root, const ProcEntry& e, const std::filesystem::path& dir) {
    std::filesystem::path p = root / "4242";
    std::filesystem::remove_all(p);
    root.write("4242/comm", e.comm + "\n");
    // A process on its way out shows no arguments at all.
    root.write("4242/cmdline", e.firstArgument.empty()
                                   ? std::string()
                                   : e.firstArgument + std::string(1, '\0') + "-c" + std::string(1, '\0'));
    root.write("4242/stat", "4242 (" + e.comm + ") " + std::string(1, e.state) + " 1 4242");
    if (e.exe && e.exe->empty()) {
        root.write("4242/exe", "not a link");
    } else if (e.exe) {
        std::filesystem::create_symlink(*e.exe, p / "exe");
    }
    return processRunningIn(root.path(), "gta_sa.exe", dir);
}

TEST(ProcessRunning, ReadsEachProcessOfTheTableByItsStateAndImage) {
    TempDir root;
    const std::string game = "/home/player/Games/GTA";
    struct Case {
        const char* what;
        ProcEntry entry;
        bool running;
    };
    const Case cases[] = {
        {"a native game in the folder",
         {"gta_sa.exe", game + "/gta_sa.exe", 'S', game + "/gta_sa.exe"},
         true},
        {"a native game elsewhere", {"gta_sa.exe", "/opt/gta_sa.exe", 'S', "/opt/gta_sa.exe"}, false},
        {"one that ended after its name was read", {"gta_sa.exe", "", 'S', std::nullopt}, false},
        {"a zombie", {"gta_sa.exe", game + "/gta_sa.exe", 'Z', game + "/gta_sa.exe"}, false},
        {"one whose image cannot be read", {"gta_sa.exe", "", 'S', ""}, true},
        {"a Wine program by its Windows path",
         {"wine-preloader", "Z:\\home\\player\\Games\\GTA\\gta_sa.exe", 'S', "/usr/bin/wine-preloader"},
         true},
        {"a Wine program elsewhere",
         {"wine-preloader", "Z:\\opt\\gta_sa.exe", 'S', "/usr/bin/wine-preloader"},
         false},
        {"another program", {"samp.exe", game + "/samp.exe", 'S', game + "/samp.exe"}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runningIn(root, c.entry, game), c.running) << c.what;
    }
}
#endif

#endif  // Wine and the /proc table are Linux's

}  // namespace
}  // namespace zarvek
