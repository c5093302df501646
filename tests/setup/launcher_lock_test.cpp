// The installer's question "is the launcher running?" on a machine shared with another user who took
// the launcher's old lock folder name in the shared temporary folder first.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "setup_fixture.h"
#include "support/environment.h"

namespace zarvek::setup::testing {
namespace {

TEST(Platform, TheLauncherCountsAsRunningWhenTheSharedLockFolderNameWasTakenFirst) {
    Home home;
    const std::filesystem::path shared = home.root / "shared";
    std::filesystem::create_directories(shared);
    ::chmod(shared.c_str(), 01777);
    const std::filesystem::path squatted = shared / fmt::format("zarvek-{}", ::getuid());
    std::filesystem::create_directories(squatted);
    ::chmod(squatted.c_str(), 0777);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(squatted.c_str(), ::geteuid() + 1000, ::getegid() + 1000), 0);
    }
    zarvek::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    zarvek::testing::ScopedEnv tmp("TMPDIR", shared.string());
    zarvek::testing::ScopedEnv state("XDG_STATE_HOME", (home.home / ".local/state").string());
    zarvek::testing::ScopedEnv cache("XDG_CACHE_HOME", (home.home / ".cache").string());

    LinuxPlatform platform = home.platform();
    EXPECT_FALSE(platform.LauncherRunning());
    {
        // Held the way a running launcher holds it, through the same lock folder.
        LauncherLockHolder lock;
        EXPECT_TRUE(platform.LauncherRunning());
    }
    EXPECT_FALSE(platform.LauncherRunning());
    EXPECT_TRUE(std::filesystem::is_empty(squatted)) << "nothing of ours in the other user's folder";
}

}  // namespace
}  // namespace zarvek::setup::testing
