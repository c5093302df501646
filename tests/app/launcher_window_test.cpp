// The real ZarvekLauncher on a private X display, configured by the release tool for a test website on
// 127.0.0.1: its window, its page, its core behind the page, one launcher at a time, and no port.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "base/crypto.h"
#include "base/json.h"
#include "content/defaults.h"
#include "content/index.h"
#include "content/signed.h"
#include "launcher/launcher_fixture.h"
#include "support/eventually.h"
#include "support/run_program.h"
#include "support/time_limit.h"
#include "support/xvfb.h"
#include "x_input.h"

namespace zarvek {
namespace {

// The build's larger file, the one a test stalls to catch a download under way.
const std::string kCarModel(20000, 'c');

using namespace std::chrono_literals;
using testing::eventually;
using testing::ProgramResult;
using testing::runProgram;

// Where the screenshots go: beside the test's other output in the build tree.
std::filesystem::path outputDir() {
    std::filesystem::path dir = ZARVEK_TEST_OUTPUT_DIR;
    std::filesystem::create_directories(dir);
    return dir;
}

class LauncherWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!xvfb_.ok()) {
            GTEST_SKIP() << xvfb_.skipReason();
        }
        env_ = testing::desktopEnvironment(xvfb_.display(), dirs_ / "home");
        // The desktop's URL opener, as the player's browser: it notes what it was asked to open.
        opened_ = dirs_ / "opened.txt";
        dirs_.write("fakebin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opened_.string() + "'\n");
        std::filesystem::permissions(dirs_ / "fakebin/xdg-open", std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        env_.push_back("PATH=" + (dirs_ / "fakebin").string() + ":" +
                       (path != nullptr ? path : "/usr/bin:/bin"));
        project_.writeConfig(R"({"project":"ZARVEK PROJECT","links":{"site":"https://example.org/zarvek"}})");
        project_.publish("1.0", {{"gta_sa.exe", "MZ game"}, {"models/car.dff", kCarModel}});
        exe_ = dirs_ / "bin/ZarvekLauncher";
        std::filesystem::create_directories(exe_.parent_path());
        auto configured = runProgram(ZARVEK_PUBLISH_EXE,
                                     {"defaults", "--exe", ZARVEK_LAUNCHER_EXE, "--out", exe_.string(),
                                      "--version", "1.1", "--config-url", project_.configURL(), "--pubkey",
                                      EncodePublicKey(project_.key().publicKey()), "--no-setup"});
        ASSERT_EQ(configured.exitCode, 0) << configured.err;
        input_ = std::make_unique<testing::XInput>(xvfb_.display());
        ASSERT_TRUE(input_->ok());
    }

    std::unique_ptr<testing::StartedProgram> start(const std::string& name) {
        return std::make_unique<testing::StartedProgram>(exe_, env_, dirs_.path(), name);
    }
    ProgramResult x(const std::string& tool, const std::vector<std::string>& args) {
        return runProgram(*testing::findProgram(tool), args, env_);
    }

    // The ids of the top-level windows titled so, as xwininfo lists them with their sizes.
    std::vector<std::pair<std::string, std::string>> windowsTitled(const std::string& title) {
        std::vector<std::pair<std::string, std::string>> found;
        auto tree = x("xwininfo", {"-root", "-tree"});
        std::regex line("(0x[0-9a-f]+) \"" + title + "\": \\(.*\\)  ([0-9]+x[0-9]+)\\+");
        for (auto it = std::sregex_iterator(tree.out.begin(), tree.out.end(), line);
             it != std::sregex_iterator(); ++it) {
            found.emplace_back((*it)[1], (*it)[2]);
        }
        return found;
    }

    std::filesystem::path logFile() const { return dirs_ / "home/config/ZarvekLauncher/launcher.log"; }
    std::string log() const { return testing::readAll(logFile()); }

    bool siteServed(std::string_view path) {
        for (const auto& r : project_.site().requests()) {
            if (r.path == path) {
                return true;
            }
        }
        return false;
    }

    // Saves a picture of the window and returns how many colours it has.
    int screenshot(const std::string& windowId, const std::string& name) {
        const auto file = outputDir() / name;
        auto shot = x("import", {"-window", windowId, file.string()});
        if (shot.exitCode != 0) {
            return 0;
        }
        auto colours = x("convert", {file.string(), "-format", "%k", "info:"});
        return std::atoi(colours.out.c_str());
    }

    void click(const std::string& windowId, int x0, int y0) { input_->click(windowId, x0, y0); }
    void askToClose(const std::string& windowId) { input_->askToClose(windowId); }

    // The process and the web processes it started.
    static std::vector<pid_t> family(pid_t root) {
        std::vector<pid_t> pids = {root};
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            std::string stat = testing::readAll(entry.path() / "stat");
            auto close = stat.rfind(')');
            if (close != std::string::npos && std::atoi(stat.c_str() + close + 4) == root) {
                pids.push_back(std::atoi(name.c_str()));
            }
        }
        return pids;
    }

    // TCP sockets listening in any of these processes, as ss shows them.
    std::vector<std::string> listeningSockets(const std::vector<pid_t>& pids) {
        std::vector<std::string> found;
        auto ss = x("ss", {"-Htlnp"});
        std::stringstream lines(ss.out);
        std::string line;
        while (std::getline(lines, line)) {
            for (pid_t pid : pids) {
                if (line.find("pid=" + std::to_string(pid) + ",") != std::string::npos) {
                    found.push_back(line);
                }
            }
        }
        return found;
    }

    testing::Xvfb xvfb_;
    testing::TempDir dirs_;
    // Generous: a busy machine's software rendering is slow, and a hang still fails in minutes, not hours.
    testing::TimeLimit limit_{std::chrono::seconds(280)};
    testing::ProjectSite project_;
    std::vector<std::string> env_;
    std::filesystem::path exe_;
    std::filesystem::path opened_;
    std::unique_ptr<testing::XInput> input_;
};

// Where the launcher page's controls are, from its layout: the first button of the link rail (column 1,
// 18 px below the 56 px top bar, 42 px high) and the close button at the right end of the top bar.
constexpr std::pair<int, int> kFirstLinkButton = {32, 56 + 18 + 21};
constexpr std::pair<int, int> kCloseButton = {1180 - 30, 28};

TEST_F(LauncherWindow, OpensOneFixedWindowOnThePageRunsTheCoreBehindItAndListensOnNoPort) {
    const auto started = std::chrono::steady_clock::now();
    auto launcher = start("launcher");

    std::string id;
    ASSERT_TRUE(eventually([&] {
        auto windows = windowsTitled("ZARVEK PROJECT");
        if (windows.size() == 1 && windows[0].second == "1180x720") {
            id = windows[0].first;
        }
        return !id.empty();
    })) << testing::readAll(dirs_ / "launcher.err");
    // Undecorated and of one size only.
    auto props = x("xprop", {"-id", id, "_MOTIF_WM_HINTS", "WM_NORMAL_HINTS"});
    EXPECT_NE(props.out.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0, 0x0, 0x0"), std::string::npos)
        << props.out;
    EXPECT_NE(props.out.find("program specified minimum size: 1180 by 720"), std::string::npos) << props.out;
    EXPECT_NE(props.out.find("program specified maximum size: 1180 by 720"), std::string::npos) << props.out;

    // The page has painted: far more than the bare background colour.
    int colours = 0;
    ASSERT_TRUE(eventually([&] { return (colours = screenshot(id, "launcher-window.png")) > 50; }))
        << "colours: " << colours;
    const auto painted = std::chrono::steady_clock::now() - started;
    std::cout << "start to painted page: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(painted).count()
              << " ms; screenshot: " << (outputDir() / "launcher-window.png").string() << "\n";

    // Start ran when the window came up: the refresh reached the website.
    ASSERT_TRUE(eventually([&] { return siteServed("/launcher/manifest.json"); }));
    EXPECT_NE(log().find("запуск лаунчера 1.1"), std::string::npos) << log();

    // The link rail exists once the page has the state with the project's links; a click on its button
    // reaches the core, which has the desktop open the address.
    ASSERT_TRUE(eventually([&] {
        click(id, kFirstLinkButton.first, kFirstLinkButton.second);
        return eventually([&] { return std::filesystem::exists(opened_); }, 1s);
    }));
    EXPECT_EQ(testing::readAll(opened_), "https://example.org/zarvek\n");
    // The picture kept for people to look at: the page once its fonts and pictures are in, as far as a busy
    // machine gets there in a few seconds.
    (void)eventually([&] { return screenshot(id, "launcher-window-settled.png") > 20000; }, 8s);

    // Nothing of it listens on a TCP port.
    EXPECT_EQ(listeningSockets(family(launcher->pid())), std::vector<std::string>{});

    // A second start hands over to the first and opens no window of its own.
    auto second = start("second");
    EXPECT_EQ(second->waitExit(20s), 0);
    EXPECT_TRUE(eventually([&] {
        return log().find("второй запуск: окно выведено вперёд") != std::string::npos;
    })) << log();
    EXPECT_EQ(windowsTitled("ZARVEK PROJECT").size(), 1u);

    // The page's close button quits through the core and ends the process cleanly.
    click(id, kCloseButton.first, kCloseButton.second);
    EXPECT_EQ(launcher->waitExit(20s), 0) << testing::readAll(dirs_ / "launcher.err");
}

// What a desktop session that logs out sends (SIGTERM, then SIGHUP as its terminal goes), and Ctrl+C in a
// terminal: each ends the launcher as its close button does. The running download pauses, its part stays
// on disk for the next start, and the exit code is 0.
TEST_F(LauncherWindow, EachEndingSignalPausesTheRunningDownloadKeepsItsPartAndEndsWithExitCodeZero) {
    // An installed older build with auto-update on: the start's check downloads the new files at once, and
    // the larger one stalls after its first bytes, so a download is running when the signal comes.
    project_.site().rule("/launcher/game/models/car.dff", devsite::Rule::stall(8000));
    for (const auto& [signal, name] :
         {std::pair{SIGTERM, "sigterm"}, {SIGINT, "sigint"}, {SIGHUP, "sighup"}}) {
        SCOPED_TRACE(name);
        const auto game = dirs_ / (std::string("game-") + name);
        dirs_.write(std::filesystem::relative(indexPath(game), dirs_.path()).string(),
                    encodeIndex(Index{"0.9", {}}));
        dirs_.write("home/config/ZarvekLauncher/settings.json",
                    "{\"game_dir\": " + json::encode(game.string()) + "}");
        project_.site().release();

        auto launcher = start(name);
        ASSERT_TRUE(project_.site().waitStalled(1, 120s)) << log();
        // The part of the stalled file: the other file may still be arriving, and its part goes once placed.
        const std::filesystem::path part = tmpDir(game) / (sha256Hex(kCarModel) + ".part");
        ASSERT_TRUE(eventually([&] {
            std::error_code ec;
            return std::filesystem::file_size(part, ec) > 0 && !ec;
        })) << log();
        const auto partSize = std::filesystem::file_size(part);

        ASSERT_EQ(::kill(static_cast<pid_t>(launcher->pid()), signal), 0);
        EXPECT_EQ(launcher->waitExit(60s), 0) << testing::readAll(dirs_ / (std::string(name) + ".err"));
        EXPECT_TRUE(std::regex_search(log(), std::regex("→ [^\r\n]*: пауза\r\n"))) << log();
        ASSERT_TRUE(std::filesystem::exists(part));
        EXPECT_GE(std::filesystem::file_size(part), partSize);
    }
}

TEST_F(LauncherWindow, ALauncherKilledWithSigkillNeverBlocksTheNextStart) {
    auto killed = start("killed");
    ASSERT_TRUE(eventually([&] { return windowsTitled("ZARVEK PROJECT").size() == 1; }));
    killed->kill9();
    ASSERT_TRUE(std::filesystem::exists(dirs_ / "home/run/zarvek-project-launcher-5b7e1c.sock"));
    // Its window goes with its connection to the display.
    ASSERT_TRUE(eventually([&] { return windowsTitled("ZARVEK PROJECT").empty(); }));

    auto next = start("next");
    std::string id;
    ASSERT_TRUE(eventually([&] {
        auto windows = windowsTitled("ZARVEK PROJECT");
        if (windows.size() == 1) {
            id = windows[0].first;
        }
        return !id.empty();
    })) << testing::readAll(dirs_ / "next.err");
    // It is the running launcher now: a further start hands over to it.
    auto third = start("third");
    EXPECT_EQ(third->waitExit(20s), 0);
    EXPECT_TRUE(
        eventually([&] { return log().find("второй запуск: окно выведено вперёд") != std::string::npos; }));
    askToClose(id);
    EXPECT_EQ(next->waitExit(20s), 0);
}

TEST_F(LauncherWindow, ADamagedFileSaysSoInAMessageOverTheDesktopAndEndsWithExitCodeOne) {
    std::string bytes = testing::readAll(exe_);
    auto offset = FindBlob(bytes);
    ASSERT_TRUE(offset);
    bytes[bytes.find('{', *offset)] = '[';
    auto damaged = dirs_ / "bin/damaged/ZarvekLauncher";
    std::filesystem::create_directories(damaged.parent_path());
    dirs_.write("bin/damaged/ZarvekLauncher", bytes);
    std::filesystem::permissions(damaged, std::filesystem::perms::owner_all);

    testing::StartedProgram process(damaged, env_, dirs_.path(), "damaged");
    std::string id;
    ASSERT_TRUE(eventually([&] {
        auto windows = windowsTitled("ZARVEK PROJECT");
        if (windows.size() == 1) {
            id = windows[0].first;
        }
        return !id.empty();
    }));
    // Not the launcher's window: a message box, and the text went to standard error as well.
    EXPECT_NE(windowsTitled("ZARVEK PROJECT")[0].second, "1180x720");
    EXPECT_TRUE(eventually([&] {
        return testing::readAll(dirs_ / "damaged.err") ==
               "Файл лаунчера повреждён. Скачайте его заново с сайта проекта.\n";
    })) << testing::readAll(dirs_ / "damaged.err");
    EXPECT_EQ(process.waitExit(300ms), -2);  // waits for the player
    screenshot(id, "damaged-file-message.png");
    askToClose(id);
    EXPECT_EQ(process.waitExit(20s), 1);
}

}  // namespace
}  // namespace zarvek
