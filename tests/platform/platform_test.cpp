#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/file.h"
#include "platform/disk.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace zarvek {
namespace {

using testing::TempDir;

TEST(DiskFree, AFolderStillToBeCreatedReportsItsNearestExistingParent) {
    TempDir dir;
    auto existing = diskFree(dir.path());
    auto planned = diskFree(dir / "not/yet/there");
    ASSERT_TRUE(existing) << existing.error().text();
    ASSERT_TRUE(planned) << planned.error().text();
    EXPECT_GT(*existing, 0);
    // Same volume; allow for other writers on the machine between the two calls.
    EXPECT_NEAR(static_cast<double>(*planned), static_cast<double>(*existing), 64.0 * 1024 * 1024);
}

TEST(DiskFree, APathWithNoExistingFolderFails) {
    auto r = diskFree("no-such-relative-folder/inside");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "диск не найден");
}

// Polls for a file the started program writes; bounded so a broken start fails instead of hanging.
std::string waitForFile(const std::filesystem::path& p) {
    for (int i = 0; i < 500; ++i) {
        if (auto text = readFile(p); text && text->ends_with("\n")) {
            return *text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
}

TEST(StartDetached, RunsInTheGivenFolderWithArgumentsPassedAsTheyAre) {
    TempDir dir;
    std::filesystem::create_directories(dir / "work folder");
    // An argument that a shell would expand must arrive untouched.
    ASSERT_TRUE(startDetached("/bin/sh",
                              {"-c", "printf '%s|%s\\n' \"$PWD\" \"$1\" > out.txt", "sh", "$(id) ; x"},
                              dir / "work folder"));
    EXPECT_EQ(waitForFile(dir / "work folder/out.txt"), (dir / "work folder").string() + "|$(id) ; x\n");
}

TEST(StartDetached, AMissingProgramIsAnError) {
    TempDir dir;
    EXPECT_FALSE(startDetached(dir / "missing", {}, dir.path()));
    EXPECT_FALSE(startDetached("/bin/sh", {}, dir / "no-such-folder"));
}

TEST(KnownFolders, DefaultGameFolderIsUnderHome) {
    EXPECT_EQ(defaultGameDir(), KnownFolders::home() / "Games" / "ZARVEK PROJECT");
}

}  // namespace
}  // namespace zarvek
