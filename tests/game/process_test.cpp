#include <gtest/gtest.h>

#include "game/game_fixture.h"
#include "platform/process.h"

namespace zarvek {
namespace {

using namespace std::chrono_literals;
using testing::FakeGameFolder;

// Polls: a process just started may take a moment to appear, one ended a moment to go.
bool becomes(bool want, const std::function<bool()>& probe) {
    for (int i = 0; i < 300; ++i) {
        if (probe() == want) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(ProcessRunning, FindsTheGameByNameIgnoringCaseInsideItsFolderOnly) {
    FakeGameFolder f;
    f.nativeProgram("GTA_SA.EXE");
    std::filesystem::permissions(f.game() / "GTA_SA.EXE", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    f.runFor(1000ms);
    EXPECT_FALSE(processRunning("gta_sa.exe", f.game()));
    ASSERT_TRUE(startDetached(f.game() / "GTA_SA.EXE", {}, f.game()));
    ASSERT_FALSE(f.recorded().empty());
    EXPECT_TRUE(processRunning("gta_sa.exe", f.game()));
    EXPECT_TRUE(processRunning("Gta_Sa.Exe", f.game() / "."));
    EXPECT_TRUE(processRunning("gta_sa.exe", f.dir().path()));  // a folder above it holds it too
    EXPECT_FALSE(processRunning("gta_sa.exe", f.bin()));
    EXPECT_FALSE(processRunning("gta_sa.exe", f.game().string() + " other"));
    EXPECT_FALSE(processRunning("samp.exe", f.game()));
    EXPECT_FALSE(processRunning("", f.game()));
    EXPECT_TRUE(becomes(false, [&] { return processRunning("gta_sa.exe", f.game()); }));
}

TEST(ProcessRunning, AWindowsProgramUnderWineIsKnownByItsWindowsPath) {
    FakeGameFolder f;
    f.withWine();
    f.windowsProgram("gta_sa.exe");
    f.runFor(1000ms);
    ASSERT_TRUE(startDetached(f.bin() / "wine", {(f.game() / "gta_sa.exe").string()}, f.game()));
    ASSERT_FALSE(f.recorded().empty());
    EXPECT_TRUE(processRunning("GTA_SA.exe", f.game()));
    EXPECT_FALSE(processRunning("gta_sa.exe", f.bin()));
    EXPECT_FALSE(processRunning("fakegame.exe", f.game()));
    EXPECT_TRUE(becomes(false, [&] { return processRunning("gta_sa.exe", f.game()); }));
}

}  // namespace
}  // namespace zarvek
