// The Windows integration of the installer, against the real system under Windows (Wine here): shell
// links read back through the shell, the Internet shortcut that stands in for one, and the deferred
// removal by a real cmd.exe. The Linux stand-ins of the same are tested with the installer's platform.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include "base/file.h"
#include "base/path_text.h"
#include "child.h"
#include "platform/deferred_removal.h"
#include "platform/shortcuts.h"
#include "support/environment.h"
#include "support/temp_dir.h"
#include "support/win32/shell_link.h"

namespace zarvek {
namespace {

using testing::TempDir;

TEST(Shortcuts, ALinkStartsTheTargetInItsOwnFolderWithItsIconAndDescription) {
    TempDir dir;
    const std::filesystem::path target = testing::copyChild(dir / "ZARVEK PROJECT", "ZarvekLauncher");
    Shortcut shortcut;
    shortcut.target = target;
    shortcut.name = "ZARVEK PROJECT";
    shortcut.comment = "Лаунчер ZARVEK PROJECT";
    EXPECT_EQ(shortcutFileName(shortcut.name), "ZARVEK PROJECT.lnk");
    const std::filesystem::path file = dir / "Рабочий стол" / pathFromUtf8(shortcutFileName(shortcut.name));
    auto written = writeShortcut(file, shortcut, true);
    ASSERT_TRUE(written) << written.error().text();
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(dir / "Рабочий стол/ZARVEK PROJECT.url"));

    auto link = testing::readShellLink(file);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->target, pathToUtf8(target));
    EXPECT_EQ(link->workDir, pathToUtf8(target.parent_path()));
    EXPECT_EQ(link->description, "Лаунчер ZARVEK PROJECT");
    EXPECT_EQ(link->icon, pathToUtf8(target));
    EXPECT_EQ(link->iconIndex, 0);
}

TEST(Shortcuts, TheInternetShortcutInPlaceOfALinkNamesTheTargetAsAFileAddress) {
    Shortcut shortcut;
    shortcut.target =
        pathFromUtf8("C:\\Users\\user\\AppData\\Local\\Programs\\ZARVEK PROJECT\\ZarvekLauncher.exe");
    EXPECT_EQ(shortcutText(shortcut),
              "[InternetShortcut]\r\n"
              "URL=file:///C:/Users/user/AppData/Local/Programs/ZARVEK%20PROJECT/ZarvekLauncher.exe\r\n"
              "IconFile=C:\\Users\\user\\AppData\\Local\\Programs\\ZARVEK PROJECT\\ZarvekLauncher.exe\r\n"
              "IconIndex=0\r\n");
}

TEST(Shortcuts, WhereNoLinkCanBeMadeTheInternetShortcutStandsIn) {
    TempDir dir;
    Shortcut shortcut;
    shortcut.target = dir / "ZarvekLauncher.exe";
    shortcut.name = "ZARVEK PROJECT";
    // A folder where the link's name is taken by a folder: the shell cannot save the link there.
    const std::filesystem::path file = dir / "ZARVEK PROJECT.lnk";
    std::filesystem::create_directories(file);
    auto written = writeShortcut(file, shortcut, true);
    ASSERT_TRUE(written) << written.error().text();
    auto text = readFile(dir / "ZARVEK PROJECT.url");
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, shortcutText(shortcut));

    // With neither possible, the link's error is the answer.
    std::filesystem::remove(dir / "ZARVEK PROJECT.url");
    std::filesystem::create_directories(dir / "ZARVEK PROJECT.url");
    auto neither = writeShortcut(file, shortcut, true);
    ASSERT_FALSE(neither);
    EXPECT_TRUE(neither.error().text().starts_with("ярлык не создан")) << neither.error().text();
}

TEST(DeferredRemoval, TheScriptIsOneCommandLineNamingPathsOnlyThroughItsVariables) {
    EXPECT_EQ(deferredRemovalScript({RemovalKind::File, RemovalKind::Tree, RemovalKind::EmptyFolder}, {}),
              "ping -n 3 127.0.0.1 >nul & "
              "(if exist \"%ZARVEK_RM0%\" del /f /q \"%ZARVEK_RM0%\") & "
              "(if exist \"%ZARVEK_RM1%\" rmdir /s /q \"%ZARVEK_RM1%\") & "
              "(if exist \"%ZARVEK_RM2%\" rmdir \"%ZARVEK_RM2%\") & "
              "ping -n 5 127.0.0.1 >nul & "
              "(if exist \"%ZARVEK_RM0%\" del /f /q \"%ZARVEK_RM0%\") & "
              "(if exist \"%ZARVEK_RM1%\" rmdir /s /q \"%ZARVEK_RM1%\") & "
              "(if exist \"%ZARVEK_RM2%\" rmdir \"%ZARVEK_RM2%\")");
}

TEST(DeferredRemoval, ARealCommandProcessorRemovesWhatItWasGivenAndNothingElse) {
    TempDir dir;
    // Blanks, Cyrillic and the characters cmd.exe treats as its own, all inside the paths; the file's path
    // has forward slashes in it too.
    const std::filesystem::path file = dir.write("Игра & друзья/ZarvekLauncher.exe", "x");
    ASSERT_TRUE(std::filesystem::exists(file));
    ::SetFileAttributesW(file.native().c_str(), FILE_ATTRIBUTE_READONLY);
    const std::filesystem::path keptBeside = dir.write("Игра & друзья/other.txt", "keep");
    const std::filesystem::path tree = dir / "ZarvekSetup-1 (100%) ^x !y!";
    dir.write("ZarvekSetup-1 (100%) ^x !y!/inner/deep.txt", "x");
    const std::filesystem::path empty = dir / "пустая папка";
    std::filesystem::create_directories(empty);
    const std::filesystem::path full = dir / "не пустая";
    dir.write("не пустая/file.txt", "keep");

    testing::ScopedEnv planted("ZARVEK_RM9", pathToUtf8(keptBeside));
    RemovalWaits now{std::chrono::seconds(0), std::chrono::seconds(0)};
    // A path already gone comes first: it must not keep the commands after it from running.
    auto started = startDeferredRemoval({{RemovalKind::File, dir / "ZarvekLauncher.exe.old"},
                                         {RemovalKind::File, file},
                                         {RemovalKind::Tree, tree},
                                         {RemovalKind::EmptyFolder, empty},
                                         {RemovalKind::EmptyFolder, full}},
                                        now);
    ASSERT_TRUE(started) << started.error().text();
    // The empty folder is the last command of a pass: once it is gone, the pass has run.
    EXPECT_TRUE(testing::eventually([&] { return !std::filesystem::exists(empty); }))
        << "the last command never ran";
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(tree));
    EXPECT_TRUE(std::filesystem::exists(keptBeside));
    EXPECT_TRUE(std::filesystem::exists(full / "file.txt"));
}

TEST(DeferredRemoval, APathThatWouldBreakTheScriptIsRefusedAndNothingStarts) {
    TempDir dir;
    for (const char* bad : {"relative\\file.txt", "C:\\a\"b", "C:\\a\r\nb"}) {
        auto r = startDeferredRemoval({{RemovalKind::File, pathFromUtf8(bad)}});
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().text(), "отложенное удаление: недопустимый путь");
    }
    EXPECT_TRUE(startDeferredRemoval({}));
}

}  // namespace
}  // namespace zarvek

#endif
