/*
 * Runs swapExecutable on two small shell scripts in a temporary folder and checks what lies under
 * the executable's name. The fixture lays out the old and new scripts before each test. A step
 * callback inspects the folder while the swap is still under way, and the closing checks read it
 * after the return.
 */
#include <gtest/gtest.h>

#include "launcher/exe_swap.h"
#include "support/executable.h"
#include "support/temp_dir.h"

namespace zarvek {
namespace {

using testing::readAll;
using testing::TempDir;

class ExeSwap : public ::testing::Test {
  protected:
    void SetUp() override {
        exe = dirs / "bin/ZarvekLauncher";
        fresh = exe;
        // Appends to the file name itself, giving ZarvekLauncher.new in the same folder; /= would
        // name a child path instead.
        fresh += ".new";
        old = exe;
        old += ".old";
        dirs.write("bin/ZarvekLauncher", kOld);
        dirs.write("bin/ZarvekLauncher.new", kNew);
        testing::makeExecutable(exe);
        testing::makeExecutable(fresh);
    }

    // What a crash at this instant would leave under the executable's name: it must start.
    void expectRunnable(std::string_view step) {
        SCOPED_TRACE(std::string(step));
        // A failure here leaves only this helper, so the swap goes on and later steps are still
        // checked.
        ASSERT_TRUE(testing::isExecutable(exe));
        std::string content = readAll(exe);
        EXPECT_TRUE(content == kOld || content == kNew) << content;
    }

    static constexpr std::string_view kOld = "#!/bin/sh\necho old\n";
    static constexpr std::string_view kNew = "#!/bin/sh\necho new\n";
    TempDir dirs;
    std::filesystem::path exe, fresh, old;
};

TEST_F(ExeSwap, ARunnableFileStaysUnderTheNameAtEveryStep) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows cannot rename a file over a running program: its swap moves the program aside "
                    "first (exe_swap_running_test), so for a moment no file has the name";
#endif
    // Occupies the old copy's name, so the later comparison with kOld proves this leftover was
    // replaced.
    dirs.write("bin/ZarvekLauncher.old", "a copy from an earlier swap");
    std::vector<std::string> steps;
    auto swapped = swapExecutable(exe, fresh, old, [&](std::string_view step) {
        steps.emplace_back(step);
        expectRunnable(step);
    });
    ASSERT_TRUE(swapped) << swapped.error().text();
    EXPECT_EQ(steps, (std::vector<std::string>{"remove old", "keep old", "rename new"}));
    EXPECT_EQ(readAll(exe), kNew);
    EXPECT_EQ(readAll(old), kOld);
    EXPECT_FALSE(std::filesystem::exists(fresh));
    EXPECT_TRUE(testing::isExecutable(exe));
}

TEST_F(ExeSwap, AFailedSwapLeavesTheExecutableAsItWas) {
    // Without a new file the swap must report failure and leave no old copy behind.
    std::filesystem::remove(fresh);
    auto swapped = swapExecutable(exe, fresh, old, [&](std::string_view step) { expectRunnable(step); });
    EXPECT_FALSE(swapped);
    EXPECT_EQ(readAll(exe), kOld);
    EXPECT_FALSE(std::filesystem::exists(old));
}

}  // namespace
}  // namespace zarvek
