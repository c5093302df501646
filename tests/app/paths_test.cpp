/*
 * Checks that the data and user files folders are built from the base folders passed in, an empty
 * path standing for a missing one, and that the program finds its own file.
 */
#include <gtest/gtest.h>

#include "app/paths.h"

namespace zarvek {
namespace {

TEST(DataFolder, IsInTheConfigurationFolderOrElseInTheTemporaryFolder) {
    EXPECT_EQ(dataFolder("/home/p/.config", "/system-temp"), "/home/p/.config/ZarvekLauncher");
    EXPECT_EQ(dataFolder("", "/system-temp"), "/system-temp/ZarvekLauncher");
}

TEST(UserFilesDir, FallsBackFromDocumentsToHomeToNothing) {
    struct Case {
        std::filesystem::path documents, home, want;
    };
    // With both bases empty the result must stay empty, not become a relative path.
    const Case cases[] = {
        {"/home/p/Документы", "/home/p", "/home/p/Документы/GTA San Andreas User Files"},
        {"", "/home/p", "/home/p/Documents/GTA San Andreas User Files"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.documents.string() + " | " + c.home.string());
        EXPECT_EQ(userFilesDir(c.documents, c.home), c.want);
    }
}

TEST(ExecutablePath, IsTheRunningProgram) {
    auto exe = executablePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_TRUE(exe.is_absolute());
    // The stem drops an extension, so app_tests.exe matches too; renaming the test binary breaks
    // this.
    EXPECT_EQ(exe.stem(), "app_tests");
}

}  // namespace
}  // namespace zarvek
