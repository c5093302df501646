// The executable swap of the self-update and the installer: what stands under the executable's name at
// every step, and the links and second names a planted folder may hold under the swap's other names.

#include <gtest/gtest.h>

#include "base/exe_swap.h"
#include "base/file_io.h"
#include "planted.h"
#include "support/executable.h"
#include "support/links.h"
#include "support/temp_dir.h"

namespace zarvek {
namespace {

using testing::readAll;
using testing::TempDir;

class ExeSwap : public ::testing::Test {
  public:
    void SetUp() override { reset(); }

    // The folder as a swap finds it: the running build and the new one, and a file of someone else's.
    void reset() {
        std::filesystem::remove_all(dirs / "bin");
        exe = dirs / "bin/ZarvekLauncher";
        fresh = exe;
        fresh += ".new";
        old = exe;
        old += ".old";
        victim = dirs.write("important.txt", kVictim);
        dirs.write("bin/ZarvekLauncher", kOld);
        dirs.write("bin/ZarvekLauncher.new", kNew);
        testing::makeExecutable(exe);
        testing::makeExecutable(fresh);
    }

    // What a crash at this instant would leave under the executable's name: it must start.
    void expectRunnable(std::string_view step) {
        SCOPED_TRACE(std::string(step));
        ASSERT_TRUE(testing::isExecutable(exe));
        ASSERT_FALSE(testing::isSymlink(exe));
        std::string content = readAll(exe);
        EXPECT_TRUE(content == kOld || content == kNew) << content;
    }

    static constexpr std::string_view kOld = "#!/bin/sh\necho old\n";
    static constexpr std::string_view kNew = "#!/bin/sh\necho new\n";
    static constexpr std::string_view kVictim = "someone else's file";
    TempDir dirs;
    std::filesystem::path exe, fresh, old, victim;
};

TEST_F(ExeSwap, ARunnableFileStaysUnderTheNameAtEveryStep) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows cannot rename a file over a running program: its swap moves the program aside "
                    "first (exe_swap_running_test), so for a moment no file has the name";
#endif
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

TEST_F(ExeSwap, WithoutAnExecutableYetTheNewFileTakesTheName) {
    std::filesystem::remove(exe);
    std::vector<std::string> steps;
    auto swapped = swapExecutable(exe, fresh, old, [&](std::string_view step) { steps.emplace_back(step); });
    ASSERT_TRUE(swapped) << swapped.error().text();
    EXPECT_EQ(steps, (std::vector<std::string>{"remove old", "rename new"}));
    EXPECT_EQ(readAll(exe), kNew);
    EXPECT_FALSE(fileInfo(old, Links::DoNotFollow)) << "nothing was there to keep";
    EXPECT_FALSE(fileInfo(fresh, Links::DoNotFollow));
}

TEST_F(ExeSwap, AFailedSwapLeavesTheExecutableAsItWas) {
    struct Case {
        std::string name;
        std::function<void(ExeSwap&)> stage;
    };
    const Case cases[] = {
        {"no new file", [](ExeSwap& t) { std::filesystem::remove(t.fresh); }},
        {"the new file is a folder",
         [](ExeSwap& t) {
             std::filesystem::remove(t.fresh);
             t.dirs.write("bin/ZarvekLauncher.new/inside", "x");
         }},
        {"a folder with content where the old copy goes",
         [](ExeSwap& t) { t.dirs.write("bin/ZarvekLauncher.old/keep", "x"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        c.stage(*this);
        auto swapped = swapExecutable(exe, fresh, old, [&](std::string_view step) { expectRunnable(step); });
        EXPECT_FALSE(swapped);
        EXPECT_EQ(readAll(exe), kOld);
        EXPECT_FALSE(testing::isSymlink(exe));
    }
}

TEST_F(ExeSwap, NamesOutsideTheExecutablesFolderAreRefused) {
    auto swapped = swapExecutable(exe, dirs / "elsewhere.new", old);
    EXPECT_FALSE(swapped);
    EXPECT_EQ(readAll(exe), kOld);
}

// A folder shared with someone else may hold their links and second names under the swap's names. Under
// the new file's name such an entry is no build of ours and is refused; under the old copy's name it is
// removed as it is. Either way the file it leads to keeps its bytes, and the executable's name never
// becomes a link.
TEST_F(ExeSwap, PlantedLinksAndSecondNamesNeverLeadTheSwapOutOfTheFolder) {
    struct Case {
        std::string name;
        std::filesystem::path ExeSwap::*planted;
        bool hardLink;
        bool swaps;
    };
    const Case cases[] = {
        {"a link under the new file's name", &ExeSwap::fresh, false, false},
        {"a link under the old copy's name", &ExeSwap::old, false, true},
        {"a second name of the file under the old copy's name", &ExeSwap::old, true, true},
    };
    std::string unavailable;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        const std::filesystem::path at = this->*c.planted;
        std::filesystem::remove(at);
        std::string why = c.hardLink ? testing::makeHardLink(victim, at) : testing::plantSymlink(victim, at);
        if (!why.empty()) {
            unavailable += c.name + ": " + why + "; ";
            continue;
        }
        auto swapped = swapExecutable(exe, fresh, old);
        EXPECT_EQ(swapped.has_value(), c.swaps) << (swapped ? "" : swapped.error().text());
        EXPECT_EQ(readAll(victim), kVictim);
        EXPECT_FALSE(testing::isSymlink(exe));
        EXPECT_TRUE(testing::isExecutable(exe));
        EXPECT_EQ(readAll(exe), c.swaps ? kNew : kOld);
        if (c.swaps) {
            EXPECT_FALSE(testing::isSymlink(old));
            EXPECT_EQ(readAll(old), kOld);
        }
    }
    if (!unavailable.empty()) {
        GTEST_SKIP() << "this system cannot plant every entry (the others ran): " << unavailable;
    }
}

}  // namespace
}  // namespace zarvek
