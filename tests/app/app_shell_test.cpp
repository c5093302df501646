/*
 * Checks that calls on the shell do nothing until a window is attached and then reach it in order,
 * and that a picker's start folder is kept only if it is an existing directory. The fake window
 * logs its calls as text, so one vector comparison covers which arrived, their order and their
 * arguments.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/app_shell.h"
#include "shell/window.h"
#include "support/temp_dir.h"

namespace zarvek {
namespace {

// Records what reaches the window; the real window is tested under a display.
class RecordingWindow final : public WindowContext {
  public:
    void minimize() override { calls.push_back("minimize"); }
    void show() override { calls.push_back("show"); }
    void quit() override { calls.push_back("quit"); }
    Result<std::string> pickDir(const std::string& title, const std::string& start) override {
        // The brackets keep an empty start folder visible, as in "pick Папка []".
        calls.push_back("pick " + title + " [" + start + "]");
        return std::string("/chosen");
    }
    std::vector<std::string> calls;
};

TEST(AppShell, DoesNothingBeforeTheWindowHasStarted) {
    AppShell shell;
    shell.Minimize();
    shell.Show();
    shell.Quit();
    auto picked = shell.PickDir("Папка", "/");
    // Without a window the pick succeeds with an empty string, not an error; this must hold before
    // the dereference below.
    ASSERT_TRUE(picked);
    EXPECT_EQ(*picked, "");
}

TEST(AppShell, ReachesTheWindowOnceAttachedWithAStartFolderThatExists) {
    testing::TempDir dir;
    dir.write("file.txt", "x");
    auto window = std::make_shared<RecordingWindow>();
    AppShell shell;
    shell.attach(window);
    shell.Minimize();
    shell.Show();
    EXPECT_EQ(*shell.PickDir("Папка", dir.path().string()), "/chosen");
    // A missing start folder doesn't stop the pick: the window is still asked, with an empty
    // start.
    EXPECT_EQ(*shell.PickDir("Папка", (dir / "missing").string()), "/chosen");
    shell.Quit();
    const std::vector<std::string> want = {"minimize", "show", "pick Папка [" + dir.path().string() + "]",
                                           "pick Папка []", "quit"};
    EXPECT_EQ(window->calls, want);
}

TEST(PickerStartFolder, OnlyAnExistingFolderIsKept) {
    testing::TempDir dir;
    // This path exists but is no folder, so existence alone must not pass.
    auto file = dir.write("file.txt", "x");
    struct Case {
        std::string start, want;
    };
    const Case cases[] = {
        {"", ""},
        {dir.path().string(), dir.path().string()},
        {(dir / "missing").string(), ""},
        {(dir / "missing/deeper").string(), ""},
        {file.string(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        EXPECT_EQ(pickerStartFolder(c.start), c.want);
    }
}

}  // namespace
}  // namespace zarvek
