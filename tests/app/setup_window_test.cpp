// The distributed executable on a private X display: it opens the 820 by 500 installer window, installs
// into a temporary home when the player clicks, and the copy it placed opens the launcher window.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <regex>
#include <thread>

#include "base/clock.h"
#include "content/defaults.h"
#include "platform/process.h"
#include "support/eventually.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "x_input.h"

namespace zarvek {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// The pids of the processes started from a file below this folder (the link reads "... (deleted)" once
// the file is gone, so the folder's text is compared).
std::vector<pid_t> runningBelow(const std::filesystem::path& folder) {
    std::vector<pid_t> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path() / "exe", ec)
                .string()
                .starts_with(folder.string() + "/")) {
            pids.push_back(std::atoi(name.c_str()));
        }
    }
    return pids;
}

class SetupWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!xvfb_.ok()) {
            GTEST_SKIP() << xvfb_.skipReason();
        }
        home_ = dirs_ / "home";
        env_ = testing::desktopEnvironment(xvfb_.display(), home_);
        std::filesystem::create_directories(dirs_ / "tmp");
        env_.push_back("TMPDIR=" + (dirs_ / "tmp").string());
        exe_ = dirs_ / "Downloads/ZarvekLauncher";
        std::filesystem::create_directories(exe_.parent_path());
        // A site address where nothing answers: the launcher window opens all the same.
        auto configured = testing::runProgram(
            ZARVEK_PUBLISH_EXE, {"defaults", "--exe", ZARVEK_LAUNCHER_EXE, "--out", exe_.string(),
                                 "--config-url", "http://127.0.0.1:9/launcher/config.json", "--setup"});
        ASSERT_EQ(configured.exitCode, 0) << configured.err;
        input_ = std::make_unique<testing::XInput>(xvfb_.display());
        ASSERT_TRUE(input_->ok());
    }
    void TearDown() override {
        for (pid_t pid : runningBelow(dirs_.path())) {
            ::kill(pid, SIGKILL);
        }
        setup_.reset();
    }

    void start() { setup_ = std::make_unique<testing::StartedProgram>(exe_, env_, dirs_.path(), "setup"); }
    int waitExit(Duration timeout) { return setup_->waitExit(timeout); }

    std::filesystem::path installed() const { return home_ / "data/Programs/ZARVEK PROJECT/ZarvekLauncher"; }

    // The id and size of the top-level window titled so, when there is one.
    std::optional<std::pair<std::string, std::string>> window(const std::string& title) {
        auto tree = testing::runProgram(*testing::findProgram("xwininfo"), {"-root", "-tree"}, env_);
        std::regex line("(0x[0-9a-f]+) \"" + title + "\": \\(.*\\)  ([0-9]+x[0-9]+)\\+");
        std::smatch m;
        if (std::regex_search(tree.out, m, line)) {
            return std::make_pair(m[1].str(), m[2].str());
        }
        return std::nullopt;
    }
    // Saves a picture of the window and returns how many colours it has (a painted page has hundreds). Only
    // for a window that stays open meanwhile: import asks for a click when its window has gone, so it gets a
    // time limit too.
    int screenshot(const std::string& id, const std::string& name) {
        std::filesystem::path dir = ZARVEK_TEST_OUTPUT_DIR;
        std::filesystem::create_directories(dir);
        const auto file = (dir / name).string();
        auto shot = runAndWait(*testing::findProgram("import"),
                               {"-display", xvfb_.display(), "-window", id, file}, 20s);
        if (!shot || *shot != 0) {
            return 0;
        }
        auto colours =
            testing::runProgram(*testing::findProgram("convert"), {file, "-format", "%k", "info:"}, env_);
        return std::atoi(colours.out.c_str());
    }

    testing::Xvfb xvfb_;
    testing::TempDir dirs_;
    std::filesystem::path home_;
    std::vector<std::string> env_;
    std::filesystem::path exe_;
    std::unique_ptr<testing::XInput> input_;
    std::unique_ptr<testing::StartedProgram> setup_;
};

TEST_F(SetupWindow, TheInstallerWindowInstallsAndTheInstalledCopyOpensTheLauncherWindow) {
    start();
    std::optional<std::pair<std::string, std::string>> setup;
    ASSERT_TRUE(eventually([&] { return (setup = window("Установка ZARVEK PROJECT")).has_value(); }))
        << testing::readAll(dirs_ / "setup.err");
    EXPECT_EQ(setup->second, "820x500");
    EXPECT_TRUE(eventually([&] { return screenshot(setup->first, "setup-window-welcome.png") > 200; }));

    // "Установить" at the bottom right of the pane, clicked until the copy is there: a click before the page
    // has drawn its first state does nothing, and one during the run is refused by the wizard.
    ASSERT_TRUE(eventually([&] {
        input_->click(setup->first, 709, 446);
        return std::filesystem::exists(installed());
    })) << testing::readAll(dirs_ / "setup.err");
    auto copied = ReadExeDefaults(testing::readAll(installed()));
    ASSERT_TRUE(copied);
    EXPECT_FALSE(copied->Setup);
    // The registration is the last step; the done screen follows it.
    const auto key = home_ /
                     ".local/state/zarvek-registry/HKEY_CURRENT_USER/Software/Microsoft/Windows/"
                     "CurrentVersion/Uninstall/ZarvekProjectLauncher/values.json";
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(key); }));

    // "Играть" on the done screen, clicked until the installer has ended (the same spot is empty on the
    // working screen): the installed copy then opens as the launcher.
    (void)screenshot(setup->first, "setup-window-done.png");
    int exitCode = -2;
    ASSERT_TRUE(eventually([&] {
        input_->click(setup->first, 558, 366);
        exitCode = waitExit(300ms);
        return exitCode != -2;
    })) << testing::readAll(dirs_ / "setup.err");
    EXPECT_EQ(exitCode, 0);
    std::optional<std::pair<std::string, std::string>> launcher;
    ASSERT_TRUE(eventually([&] { return (launcher = window("ZARVEK PROJECT")).has_value(); }));
    EXPECT_EQ(launcher->second, "1180x720");
    EXPECT_FALSE(runningBelow(installed().parent_path()).empty());
}

// A desktop's window manager on the private display: openbox, which moves a window the way every
// desktop does when a program asks it to (_NET_WM_MOVERESIZE).
class SetupWindowOnADesktop : public SetupWindow {
  protected:
    void SetUp() override {
        SetupWindow::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        auto openbox = testing::findProgram("openbox");
        if (!openbox) {
            GTEST_SKIP() << "no window manager: openbox is not installed (scripts/setup.sh installs it)";
        }
        manager_ = std::make_unique<testing::StartedProgram>(*openbox, env_, dirs_.path(), "openbox");
        ASSERT_TRUE(eventually([&] {
            auto root = testing::runProgram(*testing::findProgram("xprop"),
                                            {"-root", "_NET_SUPPORTING_WM_CHECK"}, env_);
            return root.out.find("window id") != std::string::npos;
        })) << testing::readAll(dirs_ / "openbox.err");
    }
    void TearDown() override {
        SetupWindow::TearDown();
        manager_.reset();
    }

    // Drags the window by a press at (x, y) of it and returns how far the window went.
    std::pair<int, int> drag(const std::string& id, int x, int y) {
        const auto before = input_->origin(id);
        if (!before) {
            ADD_FAILURE() << "the window is gone";
            return {0, 0};
        }
        input_->press(id, x, y);
        // The pointer creeps on until the window follows it: the move starts once the page has told the
        // shell of the press and the window manager has taken the pointer.
        int step = 0;
        const bool follows = eventually(
            [&] {
                step = std::min(step + 2, 40);
                input_->moveOnScreen(before->first + x + step, before->second + y + step);
                auto now = input_->origin(id);
                return now && *now != *before;
            },
            20s);
        std::pair<int, int> moved{0, 0};
        if (follows) {
            input_->moveOnScreen(before->first + x + 150, before->second + y + 90);
            (void)eventually([&] {
                auto now = input_->origin(id);
                if (now) {
                    moved = {now->first - before->first, now->second - before->second};
                }
                return moved.first >= 150 - step && moved.second >= 90 - step;
            });
        }
        input_->release();
        return moved;
    }

    std::unique_ptr<testing::StartedProgram> manager_;
};

// The installer and the uninstaller move with a drag on their picture panel (the page's drag region), as
// the launcher window does with its top bar.
TEST_F(SetupWindowOnADesktop, TheInstallerAndTheUninstallerWindowMoveWhenTheirPicturePanelIsDragged) {
    // The uninstall mode is a flag on the command line.
    dirs_.write("uninstall.sh", "#!/bin/sh\nexec '" + exe_.string() + "' --uninstall\n");
    std::filesystem::permissions(dirs_ / "uninstall.sh", std::filesystem::perms::owner_all);
    const std::vector<std::tuple<std::string, std::filesystem::path, std::string>> windows = {
        {"Установка ZARVEK PROJECT", exe_, "setup-window-dragged.png"},
        {"Удаление ZARVEK PROJECT", dirs_ / "uninstall.sh", "uninstall-window-dragged.png"},
    };
    for (const auto& [title, program, picture] : windows) {
        SCOPED_TRACE(title);
        setup_ = std::make_unique<testing::StartedProgram>(program, env_, dirs_.path(), "setup");
        std::optional<std::pair<std::string, std::string>> found;
        ASSERT_TRUE(eventually([&] { return (found = window(title)).has_value(); }))
            << testing::readAll(dirs_ / "setup.err");
        // The page has drawn, with its drag regions.
        ASSERT_TRUE(eventually([&] { return screenshot(found->first, "drag-before.png") > 200; }));
        const auto [dx, dy] = drag(found->first, 150, 300);
        EXPECT_GT(dx, 100);
        EXPECT_GT(dy, 50);
        // The whole screen, to see the window in its new place.
        (void)screenshot("root", picture);
        input_->askToClose(found->first);
        EXPECT_EQ(waitExit(20s), 0);
    }
}

}  // namespace
}  // namespace zarvek
