// Uninstalling for real from a temporary home: with and without the game and the data, the checks that
// stop it, and the deferred removal that deletes the launcher after the process has ended.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include "base/file.h"
#include "base/json.h"
#include "content/index.h"
#include "platform/process.h"
#include "platform/system_words.h"
#include "setup_fixture.h"
#include "support/environment.h"
#include "support/links.h"

namespace zarvek::setup::testing {
namespace {

// An installed launcher, a game the launcher placed (two indexed files and one of the player's own) and
// a data folder with settings, a log and the two caches.
struct Installed {
    // The two paths below are built from it, so it has to come first.
    Home home;
    std::filesystem::path game = home.home / "Games/GTA";
    std::filesystem::path tempDir = home.root / "tmp/ZarvekSetup-4711";

    // Installs through a real wizard run, so the registration and shortcuts are the installer's
    // own, then lays out the game and the data by hand. A failed install throws, since nothing
    // after it would mean anything.
    Installed() {
        LinuxPlatform platform = home.platform();
        Wizard w(home, platform, "install", "launcher");
        if (w.run().step != "done") {
            throw std::runtime_error("install failed");
        }
        home.root.write("home/Games/GTA/gta_sa.exe", std::string(300, 'g'));
        home.root.write("home/Games/GTA/samp.dll", std::string(200, 's'));
        // Left out of the index below on purpose: it is the file an uninstall has to keep.
        home.root.write("home/Games/GTA/screens/mine.png", "the player's own");
        Index index;
        index.Version = "7";
        // The sizes agree with the files written above, 300 and 200 bytes, which gives the total
        // of 500 the wizard is expected to show.
        index.Files["gta_sa.exe"] = idxEntry{300, 1, std::string(64, 'a')};
        index.Files["samp.dll"] = idxEntry{200, 1, std::string(64, 'b')};
        home.root.write("home/Games/GTA/.zarvek/index.json", encodeIndex(index));
        // Ties the data folder to the game: the wizard is told only the data folder, and the
        // game's path stands in these settings. Encoding the path as JSON quotes and escapes it.
        std::string settings = "{\"game_dir\": " + json::encode(game.string()) + "}";
        home.root.write("home/.config/ZarvekLauncher/settings.json", settings);
        home.root.write("home/.config/ZarvekLauncher/launcher.log", "log\r\n");
        home.root.write("home/.config/ZarvekLauncher/webview/cache", "c");
        home.root.write("home/.config/ZarvekLauncher/thumbs/1.jpg", "t");
        // The subfolder makes the temporary folder a tree, so deleting it as an empty folder would
        // not be enough.
        std::filesystem::create_directories(tempDir / "webview");
    }
    std::function<void(Options&)> withTemp() const {
        // Captures a copy of the path, not `this`, so the function does not depend on the
        // fixture's lifetime.
        return [dir = tempDir](Options& o) { o.TempDir = dir.string(); };
    }
};

TEST(UninstallWizard, WithTheGameAndTheDataRemovesEverythingOursAndLeavesThePlayersFiles) {
    Installed at;
    TweakedPlatform platform(at.home.platform());
    Wizard w(at.home, platform, "uninstall", "", at.withTemp());
    State s = w.in->state();
    EXPECT_EQ(s.step, "welcome");
    EXPECT_EQ(s.dir, at.home.places().defaultDir.string());
    EXPECT_EQ(s.installed, "1.2");
    EXPECT_EQ(s.need, 0);
    ASSERT_TRUE(s.game);
    EXPECT_EQ(s.game->Dir, at.game.string());
    // Only the two indexed files count; the player's picture is in the same folder but not in the
    // number.
    EXPECT_EQ(s.game->Files, 2);
    EXPECT_EQ(s.game->Size, 500);

    // The game and the data are both chosen here, which is why none of the five steps below reads
    // "skip".
    ASSERT_TRUE(w.in->SetOpt("game", true));
    ASSERT_TRUE(w.in->SetOpt("data", true));
    State end = w.run();
    EXPECT_EQ(end.step, "done");
    EXPECT_EQ(Wizard::itemStates(end), (std::vector<std::string>{"ok", "ok", "ok", "ok", "ok"}));
    EXPECT_EQ(end.removed, 2);
    EXPECT_FALSE(std::filesystem::exists(at.home.home / "Desktop/ZARVEK PROJECT.desktop"));
    EXPECT_FALSE(std::filesystem::exists(at.home.home / ".local/share/applications/ZARVEK PROJECT.desktop"));
    EXPECT_FALSE(std::filesystem::exists(at.home.places().icon));
    EXPECT_FALSE(platform.Installed());
    EXPECT_FALSE(std::filesystem::exists(at.game / "gta_sa.exe"));
    // The index's folder goes along with the indexed files, while the game folder itself stays
    // because the player's picture is still in it.
    EXPECT_FALSE(std::filesystem::exists(at.game / ".zarvek"));
    EXPECT_EQ(readAll(at.game / "screens/mine.png"), "the player's own");
    EXPECT_FALSE(std::filesystem::exists(at.home.dataDir()));
    EXPECT_TRUE(std::filesystem::exists(at.home.installedExe())) << "the launcher goes after the process";

    // Hands the paths to RemoveLater; until now the launcher was still on disk.
    w.in->Finish();
    EXPECT_TRUE(platform.started.empty()) << "an uninstall never starts the launcher";
    const std::string exe = at.home.installedExe().string();
    // The ".old" and ".new" names are handed over although neither file was made here, so the list
    // does not depend on which of them exist.
    EXPECT_EQ(platform.laterFiles, (std::vector<std::string>{exe, exe + ".old", exe + ".new"}));
    EXPECT_EQ(platform.laterDirs, std::vector<std::string>{at.home.places().defaultDir.string()});
    // The temporary folder goes in the list of trees because it has contents, unlike the
    // launcher's folder, which is empty once its files are deleted.
    EXPECT_EQ(platform.laterTrees, std::vector<std::string>{at.tempDir.string()});
    EXPECT_TRUE(goneSoon({at.home.installedExe(), at.home.places().defaultDir, at.tempDir}));
}

TEST(UninstallWizard, WithoutTheGameAndTheDataKeepsThemButClearsTheCaches) {
    Installed at;
    LinuxPlatform platform = at.home.platform();
    Wizard w(at.home, platform, "uninstall", "", at.withTemp());
    State end = w.run();
    EXPECT_EQ(end.step, "done");
    // Only the third step, the game's, is skipped. The data step still reads "ok" because it
    // clears the two caches even when the data is kept.
    EXPECT_EQ(Wizard::itemStates(end), (std::vector<std::string>{"ok", "ok", "skip", "ok", "ok"}));
    EXPECT_EQ(end.removed, 0);
    EXPECT_EQ(readAll(at.game / "gta_sa.exe"), std::string(300, 'g'));
    EXPECT_TRUE(std::filesystem::exists(at.home.dataDir() / "settings.json"));
    EXPECT_TRUE(std::filesystem::exists(at.home.dataDir() / "launcher.log"));
    EXPECT_FALSE(std::filesystem::exists(at.home.dataDir() / "webview"));
    EXPECT_FALSE(std::filesystem::exists(at.home.dataDir() / "thumbs"));
    // Closing the wizard after a run starts the deferred removal just as Finish does.
    w.in->Close();
    EXPECT_TRUE(goneSoon({at.home.installedExe(), at.home.places().defaultDir, at.tempDir}));
    // Checked a second time, now that the deferred removal has done its work too.
    EXPECT_TRUE(std::filesystem::exists(at.home.dataDir() / "settings.json"));
}

// The wizard runs in a process of its own that ends right after Finish; the launcher and its folder are
// deleted by the helper it left behind, after that process has ended.
TEST(UninstallWizard, TheDeferredRemovalDeletesTheLauncherAfterTheProcessHasEnded) {
    Installed at;
    // The child leaves through _exit on every path, so it never returns into the test runner and
    // repeats the remaining tests.
    pid_t pid = ::fork();
    if (pid == 0) {
        {
            // The 300 ms give the parent time to see, after the child's exit, that the launcher is
            // still there. The block around the platform and the wizard matters too: _exit runs no
            // destructors, so they have to be gone before it.
            LinuxPlatform platform =
                at.home.platform({std::chrono::milliseconds(300), std::chrono::milliseconds(1)});
            Wizard w(at.home, platform, "uninstall", "", at.withTemp());
            if (w.run().step != "done") {
                ::_exit(2);
            }
            w.in->Finish();
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child reports a failed run as 2, and without a complete run the checks below would say
    // nothing about the removal.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(std::filesystem::exists(at.home.installedExe())) << "nothing is deleted before the wait";
    EXPECT_TRUE(goneSoon({at.home.installedExe(), at.home.places().defaultDir, at.tempDir}));
    EXPECT_TRUE(std::filesystem::exists(at.home.dataDir() / "settings.json"));
}

// Whatever folder the wizard accepted, the uninstaller removes: the paths reach the real deferred
// removal as they are, and no name in them is ever run as a command.
TEST(UninstallWizard, TheLauncherAndItsFolderGoWhateverTheFolderIsCalled) {
    // Each name would break or run something if a shell read it as text. The mark's path comes
    // from a variable because a slash inside a name would split it into two folders, as
    // "Игры/Сервер" does on purpose.
    const char* const folders[] = {
        "a\"b",
        "$(touch $ZARVEK_MARK)",
        "`touch $ZARVEK_MARK`",
        "new\nline",
        "carriage\rreturn",
        "Игры/Сервер",
        "\" ; touch $ZARVEK_MARK ; \"",
    };
    for (const char* folder : folders) {
        SCOPED_TRACE(folder);
        Home home;
        const auto marks = home.root / "marks";
        // Has to exist beforehand, since touch makes a file but not the folder it lies in.
        std::filesystem::create_directories(marks);
        // Set in the test's own environment, so that a shell started from here would inherit it
        // and a name run as a command would leave the file "ran".
        zarvek::testing::ScopedEnv mark("ZARVEK_MARK", (marks / "ran").string());
        const auto dir = home.home / folder;
        const auto exe = dir / "ZarvekLauncher";
        {
            LinuxPlatform platform = home.platform();
            Wizard w(home, platform, "install", "launcher");
            ASSERT_TRUE(w.in->SetDir(dir.string()));
            // The folder has to be kept exactly as given; a tidied name would make the rest of the
            // test pass for an easier case.
            ASSERT_EQ(w.in->state().dir, dir.string());
            ASSERT_EQ(w.in->state().dir_error, "");
            ASSERT_EQ(w.run().step, "done");
            ASSERT_EQ(readAll(exe), "launcher");
            w.in->Close();
        }
        // A new platform and wizard, told nothing of the folder: they can learn it only from the
        // registration, so the name has to survive being written and read back as well.
        LinuxPlatform platform = home.platform();
        Wizard w(home, platform, "uninstall", "");
        ASSERT_EQ(w.in->state().dir, dir.string());
        State end = w.run();
        EXPECT_EQ(end.step, "done");
        EXPECT_EQ(Wizard::itemStates(end), (std::vector<std::string>{"ok", "ok", "skip", "ok", "ok"}));
        w.in->Finish();
        EXPECT_TRUE(goneSoon({exe, dir})) << "the launcher and its folder stay";
        // Means something only after the wait above: before the removal has ended, a command in a
        // name might not have run yet.
        EXPECT_TRUE(std::filesystem::is_empty(marks)) << "a name ran as a command";
    }
}

TEST(UninstallWizard, WithoutARegistrationThereIsNothingToRemoveAndNoRetry) {
    Home home;
    LinuxPlatform platform = home.platform();
    Wizard w(home, platform, "uninstall", "");
    State s = w.in->state();
    EXPECT_EQ(s.step, "error");
    EXPECT_EQ(s.error, "Лаунчер ZARVEK PROJECT не установлен на этом компьютере — удалять нечего.");
    EXPECT_FALSE(s.retry);
    EXPECT_FALSE(s.game);
    // Going back must not lead out of this error to a welcome page with nothing to remove.
    w.in->Back();
    EXPECT_EQ(w.in->state().step, "error");
}

TEST(UninstallWizard, ARunningLauncherOrAChosenRunningGameStopsTheRunBeforeAnythingIsRemoved) {
    Installed at;
    {
        // Lives in this block only, so the lock is free again for the second half of the test.
        LauncherLockHolder lock;
        LinuxPlatform platform = at.home.platform();
        Wizard w(at.home, platform, "uninstall", "");
        State end = w.run();
        EXPECT_EQ(end.error, "Лаунчер ZARVEK PROJECT ещё запущен. Закройте его и нажмите «Повторить».");
        EXPECT_TRUE(end.retry);
        // The run stopped before its steps: the registration is still there, and a retry can find
        // the launcher.
        EXPECT_TRUE(platform.Installed());
    }
    // The game's own executable, running for real.
    std::filesystem::copy_file("/bin/sleep", at.game / "gta_sa.exe",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(at.game / "gta_sa.exe", std::filesystem::perms(0755));
    // Prepared before the fork, so the child has nothing left to do but start the program.
    std::string program = (at.game / "gta_sa.exe").string();
    pid_t game = ::fork();
    if (game == 0) {
        ::execl(program.c_str(), program.c_str(), "30", nullptr);
        ::_exit(127);
    }
    LinuxPlatform platform = at.home.platform();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Right after the fork the child is still a copy of the test program, and it counts as the
    // game only once execl has replaced it. If that never shows, the loop ends at the deadline and
    // the expectations below fail.
    while (!platform.GameRunning(at.game.string()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    {
        Wizard w(at.home, platform, "uninstall", "");
        // The running game matters only because it is chosen for removal; the same wizard finishes
        // once this option is off.
        ASSERT_TRUE(w.in->SetOpt("game", true));
        State end = w.run();
        EXPECT_EQ(end.error, "Игра сейчас запущена. Закройте её и нажмите «Повторить».");
        EXPECT_TRUE(std::filesystem::exists(at.game / "samp.dll"));

        // Keeping the game, the run goes on although the game runs.
        w.in->Back();
        ASSERT_TRUE(w.in->SetOpt("game", false));
        EXPECT_EQ(w.run().step, "done");
    }
    ::kill(game, SIGKILL);
    ::waitpid(game, nullptr, 0);
}

TEST(UninstallWizard, AFailingUnregisterStillHandsTheLauncherToTheDeferredRemoval) {
    Installed at;
    TweakedPlatform platform(at.home.platform());
    platform.failUnregister = true;
    Wizard w(at.home, platform, "uninstall", "");
    State end = w.run();
    EXPECT_EQ(end.step, "done");
    // Index 4 is the last of the five steps. It fails, yet the run ends as "done", so one failed
    // step does not keep the launcher on the disk.
    EXPECT_EQ(end.items.at(4).State, "fail");
    EXPECT_EQ(end.items.at(4).Text, kSystemWords.unregisterStep);
    EXPECT_EQ(w.logged(), std::vector<std::string>{
                              fmt::format("шаг «{}»: доступ запрещён", kSystemWords.unregisterStep)});
    w.in->Close();
    // Closing and finishing may arrive more than once; only the first of these three calls may
    // hand the paths over.
    w.in->Close();
    w.in->Finish();
    EXPECT_EQ(platform.removeLaterCalls.load(), 1) << "the deferred removal starts once";
    EXPECT_EQ(platform.laterFiles.size(), 3u);
    EXPECT_TRUE(goneSoon({at.home.installedExe()}));
}

TEST(UninstallWizard, ADataFolderOfAnotherNameIsNeverTouched) {
    Installed at;
    // Laid out like a real data folder, with settings and a cache, so that the folder's name is
    // the only thing that can protect it.
    at.home.root.write("home/.config/Other/settings.json", "{}");
    at.home.root.write("home/.config/Other/webview/x", "x");
    LinuxPlatform platform = at.home.platform();
    Wizard w(at.home, platform, "uninstall", "",
             [&](Options& o) { o.DataDir = (at.home.home / ".config/Other").string(); });
    // The strongest request: even with the data chosen, nothing in the folder may go.
    ASSERT_TRUE(w.in->SetOpt("data", true));
    EXPECT_EQ(w.run().step, "done");
    EXPECT_TRUE(std::filesystem::exists(at.home.home / ".config/Other/settings.json"));
    EXPECT_TRUE(std::filesystem::exists(at.home.home / ".config/Other/webview/x"));
}

// Links planted in the data folder lead nowhere the uninstaller deletes: each is removed as a link.
TEST(UninstallWizard, LinksInTheDataFolderAreRemovedWithoutTouchingWhatTheyLeadTo) {
    // The two runs take different paths: clearing only the caches, and deleting the whole data
    // folder.
    for (bool data : {false, true}) {
        SCOPED_TRACE(data ? "with the data" : "the caches only");
        Installed at;
        // Outside the data folder, so a deletion that followed a link would show here, but inside
        // the temporary root that is cleaned up after the test.
        const std::filesystem::path elsewhere = at.home.root.path() / "elsewhere";
        at.home.root.write("elsewhere/keep.txt", "must survive");
        at.home.root.write("elsewhere/folder/inner.txt", "must survive too");
        ::zarvek::testing::makeSymlink(elsewhere / "folder", at.home.dataDir() / "thumbs/folder link");
        ::zarvek::testing::makeSymlink(elsewhere / "keep.txt", at.home.dataDir() / "webview/file link");
        ::zarvek::testing::makeSymlink(elsewhere, at.home.dataDir() / "elsewhere link");
        // The links cover a folder inside one cache, a file inside the other, and a folder at the
        // top of the data folder, which lies outside both caches and so matters for the run with
        // the data.
        LinuxPlatform platform = at.home.platform();
        Wizard w(at.home, platform, "uninstall", "", at.withTemp());
        ASSERT_TRUE(w.in->SetOpt("data", data));
        EXPECT_EQ(w.run().step, "done");
        EXPECT_FALSE(std::filesystem::exists(at.home.dataDir() / "thumbs"));
        EXPECT_FALSE(std::filesystem::exists(at.home.dataDir() / "webview"));
        // The data folder itself remains exactly when the data was not chosen.
        EXPECT_EQ(std::filesystem::exists(at.home.dataDir()), !data);
        EXPECT_EQ(readAll(elsewhere / "keep.txt"), "must survive");
        EXPECT_EQ(readAll(elsewhere / "folder/inner.txt"), "must survive too");
        w.in->Close();
    }
}

}  // namespace
}  // namespace zarvek::setup::testing
