#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/file.h"
#include "base/path_text.h"
#include "child.h"
#include "platform/disk.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "support/environment.h"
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

#ifndef _WIN32
// Through /bin/sh, which the Windows build has not; the same starts with a program of ours follow.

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
#endif

TEST(StartDetached, ARealProgramRunsInACyrillicFolderWithItsArguments) {
    TempDir dir;
    const std::filesystem::path work = dir / "Папка игры/с пробелом";
    std::filesystem::create_directories(work);
    const std::filesystem::path program = testing::copyChild(dir / "Игры", "дочерняя программа");
    const std::vector<std::string> args = {"-n", "Ник Нейм", "", "a\\\"b\\"};
    std::vector<std::string> all = {"args", "report.txt"};
    all.insert(all.end(), args.begin(), args.end());
    ASSERT_TRUE(startDetached(program, all, work));
    // The report's relative name lands in the working folder, which the program also reports as its own.
    auto report = testing::waitForReport(work / "report.txt");
    ASSERT_TRUE(report) << "no report in the working folder";
    EXPECT_EQ(pathFromUtf8(report->workDir).lexically_normal(), work.lexically_normal());
    EXPECT_EQ(report->args, args);
}

TEST(StartDetached, AMissingProgramOrWorkingFolderIsAnError) {
    TempDir dir;
    EXPECT_FALSE(startDetached(dir / "missing.exe", {}, dir.path()));
    EXPECT_FALSE(startDetached(testing::builtChild(), {"wait", "a", "b"}, dir / "no-such-folder"));
}

TEST(RunAndWait, GivesTheExitCodeAndEndsAProgramThatOutlivesTheWait) {
    TempDir dir;
    auto usage = runAndWait(testing::builtChild(), {"no-such-mode"}, std::chrono::seconds(60));
    ASSERT_TRUE(usage) << usage.error().text();
    EXPECT_EQ(*usage, 64);
    // It waits for a file that never comes: only the time limit ends it.
    auto waited =
        runAndWait(testing::builtChild(), {"wait", pathToUtf8(dir / "ready"), pathToUtf8(dir / "never")},
                   std::chrono::milliseconds(200));
    ASSERT_FALSE(waited);
    EXPECT_NE(waited.error().text().find("не завершилась вовремя"), std::string::npos)
        << waited.error().text();
    EXPECT_FALSE(runAndWait(dir / "missing.exe", {}, std::chrono::seconds(1)));
}

TEST(FindOnPath, TakesTheFirstFolderOfThePathThatHoldsTheProgram) {
    TempDir dir;
#ifdef _WIN32
    constexpr char kSeparator = ';';
#else
    constexpr char kSeparator = ':';
#endif
    const std::filesystem::path first = testing::copyChild(dir / "первая", "zarvek-tool");
    testing::copyChild(dir / "вторая", "zarvek-tool");
    testing::ScopedEnv path("PATH", pathToUtf8(dir / "пустая") + kSeparator + pathToUtf8(dir / "первая") +
                                        kSeparator + pathToUtf8(dir / "вторая"));
    EXPECT_EQ(findOnPath("zarvek-tool"), first);  // on Windows its ".exe" may be left out
    EXPECT_EQ(findOnPath(pathToUtf8(first.filename())), first);
    EXPECT_EQ(findOnPath("zarvek-none"), std::filesystem::path());
    // A name with a folder in it is not looked for on the path.
    EXPECT_EQ(findOnPath("первая/zarvek-tool"), std::filesystem::path());
}

#ifdef _WIN32
TEST(KnownFolders, AreTheUsersOwnAbsoluteFolders) {
    for (const auto& folder :
         {KnownFolders::roamingAppData(), KnownFolders::localAppData(), KnownFolders::documents(),
          KnownFolders::desktop(), KnownFolders::programs(), KnownFolders::home()}) {
        EXPECT_TRUE(folder.is_absolute()) << pathToUtf8(folder);
    }
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_directory(KnownFolders::roamingAppData(), ec));
    EXPECT_NE(KnownFolders::roamingAppData(), KnownFolders::localAppData());
    // Both application data folders are the user's, below the profile.
    const std::string home = pathToUtf8(KnownFolders::home()) + "\\";
    EXPECT_TRUE(pathToUtf8(KnownFolders::roamingAppData()).starts_with(home))
        << pathToUtf8(KnownFolders::roamingAppData());
    EXPECT_TRUE(pathToUtf8(KnownFolders::localAppData()).starts_with(home))
        << pathToUtf8(KnownFolders::localAppData());
}

TEST(KnownFolders, DefaultGameFolderIsOnTheSystemDrive) {
    {
        testing::ScopedEnv drive("SystemDrive", "D:");
        EXPECT_EQ(pathToUtf8(defaultGameDir()), "D:\\Games\\ZARVEK PROJECT");
    }
    testing::ScopedEnv drive("SystemDrive", std::nullopt);
    EXPECT_EQ(pathToUtf8(defaultGameDir()), "C:\\Games\\ZARVEK PROJECT");
}
#endif

}  // namespace
}  // namespace zarvek
