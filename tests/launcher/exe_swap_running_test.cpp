// The swap while the executable runs, as it does when the launcher updates itself: Windows refuses to
// replace a running program, so the swap must get by with renames there.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/exe_swap.h"
#include "base/file.h"
#include "base/file_io.h"
#include "base/path_text.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace zarvek {
namespace {

using testing::readAll;
using testing::TempDir;

// Bounded waits for a state, so that a fault fails the test instead of hanging it.
template <class Done>
bool waitUntil(Done done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ExeSwapWhileRunning, TheRunningExecutableIsReplacedAndKeptAsTheOldCopy) {
    TempDir dirs;
    const std::filesystem::path folder = dirs.path() / pathFromUtf8("Лаунчер");
    const std::filesystem::path exe = folder / "ZarvekLauncher.exe";
    std::filesystem::path fresh = exe;
    fresh += ".new";
    std::filesystem::path old = exe;
    old += ".old";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(ZARVEK_FAKEGAME, exe);
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    writeFileAtomic(fresh, "the new build").value();
    // The fake game records that it runs, then stays until told to end.
    const std::filesystem::path record = dirs.path() / "running.txt";
    const std::filesystem::path end = dirs.path() / "end-game";
    writeFileAtomic(folder / "fakegame.txt", pathToUtf8(record) + "\n120000\n" + pathToUtf8(end) + "\n")
        .value();
    ASSERT_TRUE(startDetached(exe, {}, folder));
    ASSERT_TRUE(waitUntil([&] { return fileInfo(record, Links::DoNotFollow).has_value(); }));

    const std::string running = readAll(exe);
    auto swapped = swapExecutable(exe, fresh, old);
    ASSERT_TRUE(swapped) << swapped.error().text();
    EXPECT_EQ(readAll(exe), "the new build");
    EXPECT_EQ(readAll(old), running);
    EXPECT_FALSE(fileInfo(fresh, Links::DoNotFollow));
    writeFileAtomic(end, "").value();

    // The old copy goes once its program has ended (on Windows not before), as the next start removes it.
    EXPECT_TRUE(waitUntil([&] { return removeFile(old).has_value(); }));
}

}  // namespace
}  // namespace zarvek
