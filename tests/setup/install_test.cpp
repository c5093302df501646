// Installing for real into a temporary home: the copied launcher, its shortcuts, its registration, an
// upgrade over a running launcher, and copies that fail half-way.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <atomic>

#include "base/file.h"
#include "base/json.h"
#include "content/defaults.h"
#include "platform/process.h"
#include "platform/system_words.h"
#include "setup_fixture.h"
#include "support/run_program.h"

namespace zarvek::setup::testing {
namespace {

using zarvek::testing::runProgram;

// Runs the wizard into a temporary home and judges it by the files left there, by its state
// document and by its log. A test makes a Home and a platform over it, builds a Wizard with the
// bytes to install, and lets it run in the background until run or settle gives the end state. The
// list has four items in a fixed order: check, copy, shortcuts, registration. A failure in the
// first two ends the run with an error, while one in the last two only marks its line. Helpers add
// a live process and a count of launcher looks.
std::string fileBytes(const std::filesystem::path& p) {
    return readAll(p);
}

// A real running process of the installed file, ended with the test.
struct Running {
    // The arguments are taken by value because execv wants pointers to writable text. The whole
    // array is built before the fork, so the child has nothing left to do but execv, or leave with
    // 127 if that fails.
    explicit Running(const std::filesystem::path& exe, std::vector<std::string> args) {
        std::vector<char*> argv;
        std::string program = exe.string();
        argv.push_back(program.data());
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        pid = ::fork();
        if (pid == 0) {
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
    }
    ~Running() {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    pid_t pid = -1;
};

// The system's platform, counting the times the wizard looked for a launcher window and found one open: a
// wizard that has found it open twice is inside its wait for the launcher, not past it.
class CountedLauncherLooks final : public Platform {
  public:
    // Keeps a reference only, so the wrapped platform must outlive this object.
    explicit CountedLauncherLooks(Platform& system) : system_(system) {}
    int foundOpen() const { return foundOpen_.load(); }

    std::string DefaultDir() override { return system_.DefaultDir(); }
    Result<std::int64_t> DiskFree(const std::string& path) override { return system_.DiskFree(path); }
    bool GameRunning(const std::string& dir) override { return system_.GameRunning(dir); }
    std::optional<Registration> Installed() override { return system_.Installed(); }
    // The real answer is fetched once, counted if it is true and passed on unchanged, so counting
    // does not alter what the wizard sees.
    bool LauncherRunning() override {
        const bool open = system_.LauncherRunning();
        foundOpen_ += open ? 1 : 0;
        return open;
    }
    Status MakeShortcuts(const std::string& target, bool desktop, bool menu) override {
        return system_.MakeShortcuts(target, desktop, menu);
    }
    Status Register(const Registration& registration) override { return system_.Register(registration); }
    Status RemoveLater(const std::vector<std::string>& files, const std::vector<std::string>& dirs,
                       const std::vector<std::string>& trees) override {
        return system_.RemoveLater(files, dirs, trees);
    }
    void RemoveShortcuts() override { system_.RemoveShortcuts(); }
    Status Start(const std::string& exe) override { return system_.Start(exe); }
    Status Unregister() override { return system_.Unregister(); }

  private:
    Platform& system_;
    // Atomic because the wizard's run adds to it in the background while the test reads it.
    std::atomic<int> foundOpen_{0};
};

// Polls every millisecond and gives up after 20 seconds. The condition is tried before the clock,
// so one that already holds returns at once, and the steady clock keeps the limit free of changes
// to the system time.
bool waitFor(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(InstallWizard, PutsTheLauncherWithSetupOffItsShortcutsAndItsRegistrationIntoTheHome) {
    Home home;
    LinuxPlatform platform = home.platform();
    auto payload = Installer::LauncherBytes(ZARVEK_LAUNCHER_EXE);
    ASSERT_TRUE(payload) << payload.error().text();
    auto original = readFile(ZARVEK_LAUNCHER_EXE);
    ASSERT_TRUE(original);
    // Without this the later check that the copy's Setup is off would prove nothing, as it might
    // never have been on.
    ASSERT_TRUE(ReadExeDefaults(*original)->Setup) << "the built launcher is the installer";

    Wizard w(home, platform, "install", *payload);
    State before = w.in->state();
    EXPECT_EQ(before.step, "welcome");
    EXPECT_EQ(before.dir, home.places().defaultDir.string());
    // The size the page shows is that of the bytes to be copied, without any reserve for the check
    // of free space.
    EXPECT_EQ(before.need, static_cast<std::int64_t>(payload->size()));
    EXPECT_GT(before.free, 0);
    EXPECT_FALSE(before.upgrade);
    EXPECT_TRUE(before.items.empty());

    State end = w.run();
    EXPECT_EQ(end.step, "done");
    EXPECT_EQ(end.percent, 100);
    EXPECT_EQ(Wizard::itemStates(end), (std::vector<std::string>{"ok", "ok", "ok", "ok"}));

    // The copy: the same program, its block saying launcher, executable.
    const auto exe = home.installedExe();
    std::string copied = fileBytes(exe);
    // Must hold before the comparisons below: with equal sizes, one offset names the same place in
    // both files.
    ASSERT_EQ(copied.size(), original->size());
    auto copiedDefaults = ReadExeDefaults(copied);
    ASSERT_TRUE(copiedDefaults);
    EXPECT_FALSE(copiedDefaults->Setup);
    EXPECT_EQ(copiedDefaults->Version, ReadExeDefaults(*original)->Version);
    // Only the kBlobSize bytes from here on may differ. The part before them and the part after
    // them are compared with the original separately.
    std::size_t at = *FindBlob(copied);
    EXPECT_EQ(copied.substr(0, at), original->substr(0, at));
    EXPECT_EQ(copied.substr(at + kBlobSize), original->substr(at + kBlobSize));
    auto perms = std::filesystem::status(exe).permissions();
    // Both the owner and other users must be able to start the copy.
    EXPECT_NE(perms & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
    EXPECT_NE(perms & std::filesystem::perms::others_exec, std::filesystem::perms::none);
    // The names used while placing the file must not outlive a successful run.
    EXPECT_FALSE(std::filesystem::exists(exe.string() + ".new"));
    EXPECT_FALSE(std::filesystem::exists(exe.string() + ".old"));

    // The shortcuts pass the desktop's own checker and start exactly the copy.
    for (const auto& file : {home.home / "Desktop/ZARVEK PROJECT.desktop",
                             home.home / ".local/share/applications/ZARVEK PROJECT.desktop"}) {
        SCOPED_TRACE(file.string());
        ASSERT_TRUE(std::filesystem::exists(file));
        auto checked = runProgram("/usr/bin/desktop-file-validate", {file.string()});
        EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
        // The checker can print hints and still exit with 0, so its output must be empty as well.
        EXPECT_EQ(checked.out, "");
        std::string text = readAll(file);
        // The line must break right after the closing quote, which proves that the shortcut passes
        // no arguments; the quotes keep a path with blanks in one piece.
        EXPECT_NE(text.find("Exec=\"" + exe.string() + "\"\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Icon=" + home.places().icon.string() + "\n"), std::string::npos) << text;
    }
    EXPECT_EQ(readAll(home.places().icon), "\x89PNG emblem");
    auto desktopPerms = std::filesystem::status(home.home / "Desktop/ZARVEK PROJECT.desktop").permissions();
    EXPECT_NE(desktopPerms & std::filesystem::perms::owner_exec, std::filesystem::perms::none);

    // The registration, read back the way the next start reads it, kept outside the data folder.
    auto reg = platform.Installed();
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->Dir, home.places().defaultDir.string());
    EXPECT_EQ(reg->Exe, exe.string());
    EXPECT_EQ(reg->Version, "1.2");
    // The size is recorded in whole units of 1024 bytes, rounded down: 5000000 bytes would be read
    // back as 4882 * 1024 = 4999168.
    EXPECT_EQ(reg->Size, static_cast<std::int64_t>(payload->size()) / 1024 * 1024);
    EXPECT_EQ(reg->URL, "https://zarvek.example/");
    // Opens the stored key itself for the values that the checks on reg do not cover.
    auto key = Registry(home.places().registry).open(LinuxPlatform::kUninstallKey);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->text("DisplayName"), "ZARVEK PROJECT Launcher");
    EXPECT_EQ(key->text("Publisher"), "ZARVEK PROJECT");
    EXPECT_EQ(key->text("UninstallString"), "\"" + exe.string() + "\" --uninstall");
    // The date depends on the day, so just its length is checked; a missing value becomes "" and
    // fails with 0.
    EXPECT_EQ(key->text("InstallDate").value_or("").size(), 8u);
    EXPECT_EQ(key->number("NoModify"), 1u);
    EXPECT_EQ(key->number("NoRepair"), 1u);
    EXPECT_FALSE(std::filesystem::exists(home.dataDir()));

    // The wizard's own view after the run: now registered.
    EXPECT_EQ(w.in->state().dir, reg->Dir);
}

TEST(InstallWizard, AnUpgradeWaitsForTheRunningLauncherAndThenReplacesIt) {
    Home home;
    LinuxPlatform platform = home.platform();
    {
        // A real program is installed first, so that the file to be replaced can be running. The
        // block ends this wizard before the upgrade begins.
        Wizard first(home, platform, "install", fileBytes("/bin/sleep"));
        ASSERT_EQ(first.run().step, "done");
    }
    const auto exe = home.installedExe();
    Running oldLauncher(exe, {"30"});
    // Until execv has taken effect the child is still a copy of the test program, so the test
    // waits until the process is seen under the installed name and folder.
    ASSERT_TRUE(waitFor([&] { return processRunning(exe.filename().string(), exe.parent_path()); }));
    // This lock is what makes the launcher count as open. The process started above is not: it is
    // still alive at the end, after the wizard has gone on.
    LauncherLockHolder lock;

    CountedLauncherLooks looks(platform);
    // The wait is made long so that it cannot run out before the test has looked at the waiting
    // wizard and released the lock.
    Wizard w(home, looks, "install", "new launcher",
             [](Options& o) { o.Waits.launcherBeforeInstall = std::chrono::seconds(20); });
    State s = w.in->state();
    // The version and the folder come from the registration that the first run left behind.
    EXPECT_TRUE(s.upgrade);
    EXPECT_EQ(s.installed, "1.2");
    EXPECT_EQ(s.dir, exe.parent_path().string());
    ASSERT_TRUE(w.in->Start());
    ASSERT_TRUE(waitFor([&] { return w.in->state().items.at(0).State == "run"; }));
    // Looks made before this point may belong to earlier work, so they serve as a base: with 1
    // seen here, the test goes on at 3.
    const int seen = looks.foundOpen();
    ASSERT_TRUE(waitFor([&] { return looks.foundOpen() >= seen + 2; }));
    State waiting = w.in->state();
    EXPECT_EQ(waiting.step, "working");
    EXPECT_EQ(Wizard::itemStates(waiting), (std::vector<std::string>{"run", "wait", "wait", "wait"}));
    // While the wizard waits, the old file must not have been touched.
    EXPECT_EQ(fileBytes(exe), fileBytes("/bin/sleep"));

    lock.release();
    State end = w.settle();
    EXPECT_EQ(end.step, "done");
    EXPECT_EQ(fileBytes(exe), "new launcher");
    EXPECT_FALSE(std::filesystem::exists(exe.string() + ".old")) << "a running file can be deleted here";
    // Signal 0 delivers nothing; the call only tells whether the process still exists.
    EXPECT_EQ(::kill(oldLauncher.pid, 0), 0) << "the old process still runs from the replaced file";
}

TEST(InstallWizard, ALauncherThatStaysOpenEndsTheRunWithARetry) {
    Home home;
    LinuxPlatform platform = home.platform();
    LauncherLockHolder lock;
    Wizard w(home, platform, "install", "launcher");
    State end = w.run();
    EXPECT_EQ(end.step, "error");
    EXPECT_EQ(end.error, "Лаунчер ZARVEK PROJECT сейчас запущен. Закройте его и нажмите «Повторить».");
    EXPECT_TRUE(end.retry);
    // The very first of the four items failed, so nothing counts as finished.
    EXPECT_EQ(end.percent, 0);
    EXPECT_EQ(Wizard::itemStates(end), (std::vector<std::string>{"fail", "wait", "wait", "wait"}));
    EXPECT_FALSE(std::filesystem::exists(home.installedExe()));
    ASSERT_FALSE(w.logged().empty());
    EXPECT_EQ(w.logged().back(),
              "шаг «Проверяем компьютер»: Лаунчер ZARVEK PROJECT сейчас запущен. Закройте его и нажмите "
              "«Повторить».");

    // The retry passes through welcome and runs the whole list again.
    lock.release();
    // Back leaves the error and clears its sentence and the list, which lets the same wizard be
    // started again.
    w.in->Back();
    State back = w.in->state();
    EXPECT_EQ(back.step, "welcome");
    EXPECT_EQ(back.error, "");
    EXPECT_TRUE(back.items.empty());
    EXPECT_EQ(w.run().step, "done");
    EXPECT_EQ(fileBytes(home.installedExe()), "launcher");
}

// The upgrade runs in a child whose file size limit stops the new file half-way, as a full disk would.
TEST(InstallWizard, ACopyThatFailsHalfWayLeavesThePreviousLauncherInPlaceAndWorking) {
    Home home;
    {
        LinuxPlatform platform = home.platform();
        // echo is chosen because running it afterwards can prove that the old file still works.
        Wizard first(home, platform, "install", fileBytes("/bin/echo"));
        ASSERT_EQ(first.run().step, "done");
    }
    const auto exe = home.installedExe();
    const auto report = home.root / "report.json";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // 64 * 1024 = 65536 bytes may be written, far less than the 1048576 of the new launcher.
        // With SIGXFSZ ignored, the write that crosses the limit returns an error instead of
        // ending the process. The limit is set in the child so that it does not bind the other
        // tests.
        rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        State end;
        {
            // The block ends the wizard before _exit, which would run no destructors.
            LinuxPlatform platform = home.platform();
            Wizard w(home, platform, "install", std::string(1 << 20, 'n'));
            end = w.run();
        }
        ::_exit(writeFileAtomic(report, json::encode(end)) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The exit code only says that the report was written; whether the install failed as it should
    // is read from the report.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    State end;
    ASSERT_TRUE(json::decode(readAll(report), end));
    EXPECT_EQ(end.step, "error");
    EXPECT_EQ(end.error, "В эту папку нельзя записать файлы. Выберите другую папку.");
    // One of four steps, the check, was finished before the copy failed: 1 / 4 is 25 percent.
    EXPECT_EQ(end.percent, 25);
    EXPECT_TRUE(end.retry);

    EXPECT_EQ(fileBytes(exe), fileBytes("/bin/echo"));
    EXPECT_FALSE(std::filesystem::exists(exe.string() + ".new"));
    // Equal bytes would not show a lost permission to execute, so the old program is also run.
    auto ran = runProgram(exe, {"работает"});
    EXPECT_EQ(ran.exitCode, 0);
    EXPECT_EQ(ran.out, "работает\n");
}

TEST(InstallWizard, ALauncherThatCannotBeMovedAsideStaysAndTheNewFileGoes) {
    Home home;
    LinuxPlatform platform = home.platform();
    {
        Wizard first(home, platform, "install", "old launcher");
        ASSERT_EQ(first.run().step, "done");
    }
    const auto exe = home.installedExe();
    // A non-empty folder where the old file would be moved to: neither deleted nor replaced by a rename.
    home.root.write((exe.string() + ".old/keep").substr(home.root.path().string().size() + 1), "x");
    // The new file cannot take its place until the old one has been moved aside. As that move
    // fails, the run must take back its own .new file and leave the launcher as it was.
    Wizard w(home, platform, "install", "new launcher");
    State end = w.run();
    EXPECT_EQ(end.error,
              "Не удалось заменить файл лаунчера: он занят. Закройте лаунчер и нажмите «Повторить».");
    EXPECT_EQ(fileBytes(exe), "old launcher");
    EXPECT_FALSE(std::filesystem::exists(exe.string() + ".new"));
}

// Another program, or another user with a way into the folder, may have left links and second names under
// the names the placement uses (a link ZarvekLauncher.new -> ../important.txt made an install overwrite
// that file, give it mode 0755 and leave ZarvekLauncher a link to it). Each is replaced, never written
// through: the file it leads to keeps its bytes and its mode, and the launcher is a file of its own.
TEST(InstallWizard, PlantedLinksInTheFolderAreReplacedAndWhatTheyLeadToStaysAsItWas) {
    // Each case plants one name and runs a whole install over it in a home of its own.
    struct Case {
        std::string name;
        std::string suffix;  // of the planted name after ZarvekLauncher
        bool hardLink;       // a second name of the file rather than a symbolic link
    };
    const Case cases[] = {
        {"a link under the new file's name", ".new", false},
        {"a second name of the file under the new file's name", ".new", true},
        {"a link under the old copy's name", ".old", false},
        {"a link under the launcher's own name", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Home home;
        LinuxPlatform platform = home.platform();
        const auto exe = home.installedExe();
        std::filesystem::create_directories(exe.parent_path());
        // Lies one folder above the launcher, which is where "../important.txt" leads from a link
        // planted beside it.
        const auto victim = exe.parent_path().parent_path() / "important.txt";
        // Mode 0600 differs from the 0755 of an installed launcher, so a change of mode through
        // the link would show even if the bytes stayed the same.
        writeFileAtomic(victim, "important", {.mode = 0600}).value();
        const std::filesystem::path planted = exe.string() + c.suffix;
        if (c.hardLink) {
            // A second name is an ordinary file to every check for links, yet writing into it in
            // place would change the victim. The new file must therefore be a fresh one.
            std::filesystem::create_hard_link(victim, planted);
        } else {
            std::filesystem::create_symlink("../important.txt", planted);
        }

        // A small script, so that the placed file can also be run and recognised by its output.
        Wizard w(home, platform, "install", "#!/bin/sh\necho new launcher\n");
        State end = w.run();
        EXPECT_EQ(end.step, "done") << end.error;
        EXPECT_EQ(Wizard::itemStates(end), (std::vector<std::string>{"ok", "ok", "ok", "ok"}));

        EXPECT_EQ(fileBytes(victim), "important");
        EXPECT_EQ(std::filesystem::status(victim).permissions(), std::filesystem::perms(0600));
        // symlink_status looks at the name itself; status would follow a link and report the file
        // behind it as regular.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(exe)))
            << "the launcher's name is a link";
        EXPECT_EQ(fileBytes(exe), "#!/bin/sh\necho new launcher\n");
        EXPECT_EQ(std::filesystem::status(exe).permissions(), std::filesystem::perms(0755));
        EXPECT_EQ(runProgram(exe, {}).out, "new launcher\n");
        // Asked without following links, because a link that leads nowhere would otherwise count
        // as absent.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(exe.string() + ".new")));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(exe.string() + ".old")));
    }
}

TEST(InstallWizard, AnUnreadablePayloadStopsTheWizardForGood) {
    Home home;
    LinuxPlatform platform = home.platform();
    Wizard w(home, platform, "install", "", [](Options& o) {
        // Replaces the source of the launcher bytes with one that fails, so the wizard is in its
        // error step before anything is started.
        o.Payload = []() -> Result<std::string> { return fail("нет такого файла"); };
    });
    State s = w.in->state();
    EXPECT_EQ(s.step, "error");
    EXPECT_EQ(s.error, "Файл установщика повреждён. Скачайте его заново с сайта проекта.");
    EXPECT_FALSE(s.retry);
    EXPECT_EQ(s.need, 0);
    // After a failed run Back returns to welcome, but here it must change nothing, since trying
    // again could not help.
    w.in->Back();
    EXPECT_EQ(w.in->state().step, "error");
    EXPECT_EQ(w.logged(), std::vector<std::string>{"файл лаунчера не прочитан: нет такого файла"});
    // Start gives the same refusal as during a run, because the wizard is not at a step it can
    // start from.
    EXPECT_EQ(w.in->Start().error().text(), "Уже идёт работа");
}

TEST(InstallWizard, WithoutAnyPayloadTheFirstStepSaysTheInstallerIsDamaged) {
    Home home;
    LinuxPlatform platform = home.platform();
    Wizard w(home, platform, "install", "");
    // Unlike the failing source in the test above, missing bytes do not stop the wizard from
    // opening; the damage is reported when it runs.
    EXPECT_EQ(w.in->state().step, "welcome");
    State end = w.run();
    EXPECT_EQ(end.error, "Файл установщика повреждён. Скачайте его заново с сайта проекта.");
    EXPECT_FALSE(end.retry);
}

TEST(InstallWizard, ShortcutsAreSkippedWhenNeitherIsWantedAndOnlyTheMenuGetsOneWhenOnlyItIs) {
    struct Case {
        bool desktop, menu;
        std::string itemState;
        bool desktopFile, menuFile;
    };
    // One wanted shortcut is enough for the item to end as ok; it is skipped only when both are
    // off.
    for (const Case& c : {Case{false, false, "skip", false, false}, Case{false, true, "ok", false, true},
                          Case{true, false, "ok", true, false}}) {
        // The trace reads desktop first and menu second, so "01" is the case with the menu alone.
        SCOPED_TRACE(std::to_string(c.desktop) + std::to_string(c.menu));
        Home home;
        LinuxPlatform platform = home.platform();
        Wizard w(home, platform, "install", "launcher");
        ASSERT_TRUE(w.in->SetOpt("desktop", c.desktop));
        ASSERT_TRUE(w.in->SetOpt("menu", c.menu));
        State end = w.run();
        EXPECT_EQ(end.step, "done");
        // A skipped item still counts towards the progress, or the first case would stop short of
        // 100.
        EXPECT_EQ(end.percent, 100);
        EXPECT_EQ(end.items.at(2).State, c.itemState);
        EXPECT_EQ(std::filesystem::exists(home.home / "Desktop/ZARVEK PROJECT.desktop"), c.desktopFile);
        EXPECT_EQ(std::filesystem::exists(home.home / ".local/share/applications/ZARVEK PROJECT.desktop"),
                  c.menuFile);
    }
}

TEST(InstallWizard, AFailedShortcutShowsOnItsLineAndTheWizardStillEndsDone) {
    Home home;
    // A file where a folder is needed makes the shortcut fail for the root user too, which taking
    // away permissions would not.
    home.root.write("home/.local/share/applications", "a file where the menu folder belongs");
    // The home comes with a Desktop folder, which must go before a file can take its name.
    std::filesystem::remove(home.home / "Desktop");
    home.root.write("home/Desktop", "and one where the desktop belongs");
    LinuxPlatform platform = home.platform();
    Wizard w(home, platform, "install", "launcher");
    State end = w.run();
    EXPECT_EQ(end.step, "done");
    EXPECT_EQ(Wizard::itemStates(end), (std::vector<std::string>{"ok", "ok", "fail", "ok"}));
    ASSERT_EQ(w.logged().size(), 1u);
    // Just the beginning is compared, as the rest of the line is the reason for the failure.
    EXPECT_TRUE(w.logged()[0].starts_with("шаг «Создаём ярлыки»: ")) << w.logged()[0];
}

TEST(InstallWizard, AFailedRegistrationNamesItsStepInTheWordsOfTheSystem) {
    Home home;
    // A file where the registry stand-in keeps its keys: the record cannot be written.
    home.root.write("home/.local/state/zarvek-registry", "a file where the registry folder belongs");
    LinuxPlatform platform = home.platform();
    Wizard w(home, platform, "install", "launcher");
    State end = w.run();
    EXPECT_EQ(end.step, "done");
    EXPECT_EQ(Wizard::itemStates(end), (std::vector<std::string>{"ok", "ok", "ok", "fail"}));
    // The text comes from kSystemWords in the document, in the log and here, so the three cannot
    // drift apart unnoticed.
    EXPECT_EQ(end.items.at(3).Text, kSystemWords.registerStep);
    ASSERT_EQ(w.logged().size(), 1u);
    EXPECT_TRUE(w.logged()[0].starts_with(fmt::format("шаг «{}»: ", kSystemWords.registerStep)))
        << w.logged()[0];
    // The page reads the step's name and what it costs from the same document.
    EXPECT_EQ(end.words.at("register_step"), kSystemWords.registerStep);
    EXPECT_EQ(end.words.at("unregistered"), kSystemWords.unregistered);
}

TEST(InstallWizard, TooLittleFreeSpaceIsShownButOnlyTheRunRefusesIt) {
    Home home;
    TweakedPlatform platform(home.platform());
    // 10 MiB are refused for a launcher of 5 MiB and 13 MiB are enough, so the wizard asks for
    // more room than the file itself takes.
    platform.freeBytes = 10 * 1024 * 1024;
    Wizard w(home, platform, "install", std::string(5 * 1024 * 1024, 'x'));
    State s = w.in->state();
    EXPECT_EQ(s.dir_error, "На этом диске не хватает места");
    EXPECT_EQ(s.free, 10 * 1024 * 1024);
    // Lack of space does not keep the run from starting, unlike the other folder problems; it ends
    // with its own sentence, which offers a retry.
    State end = w.run();
    EXPECT_EQ(end.error, "На диске не хватает места. Освободите немного и нажмите «Повторить».");
    platform.freeBytes = 13 * 1024 * 1024;
    // Changing the free space is enough to clear the message, since it is worked out anew when the
    // state is asked for.
    EXPECT_EQ(w.in->state().dir_error, "") << "the message lives only in the document";
}

TEST(InstallWizard, ActionsOutsideTheirStepAreRefusedWithTheirSentences) {
    Home home;
    LinuxPlatform platform = home.platform();
    // Four steps of at least 40 ms keep the run going for 160 ms or more, which leaves time for
    // the refused calls below.
    Wizard w(home, platform, "install", "launcher",
             [](Options& o) { o.Pace = std::chrono::milliseconds(40); });
    EXPECT_EQ(w.in->SetOpt("colour", true).error().text(), "неизвестная настройка");
    // Setting the option is not an error even though no game was found; the value simply stays
    // off.
    ASSERT_TRUE(w.in->SetOpt("game", true));
    EXPECT_FALSE(w.in->state().opts.Game) << "no game was found";
    ASSERT_TRUE(w.in->Start());
    EXPECT_TRUE(w.in->Working());
    EXPECT_EQ(w.in->Start().error().text(), "Уже идёт работа");
    EXPECT_EQ(w.in->SetOpt("desktop", false).error().text(), "Уже идёт работа");
    EXPECT_EQ(w.in->SetDir("/elsewhere").error().text(), "Сейчас папку менять нельзя");
    State end = w.settle();
    EXPECT_EQ(end.step, "done");
    // When the run is over, the choice to launch can still be changed, but the folder is fixed.
    EXPECT_TRUE(w.in->SetOpt("launch", false));
    EXPECT_EQ(w.in->SetDir("/elsewhere").error().text(), "Сейчас папку менять нельзя");
}

TEST(InstallWizard, EveryExecutedStepLastsAtLeastThePace) {
    Home home;
    LinuxPlatform platform = home.platform();
    Wizard w(home, platform, "install", "launcher",
             [](Options& o) { o.Pace = std::chrono::milliseconds(15); });
    // With both shortcuts off their step is skipped and does not wait, so three of the four steps
    // count: 3 * 15 = 45 ms.
    ASSERT_TRUE(w.in->SetOpt("desktop", false));
    ASSERT_TRUE(w.in->SetOpt("menu", false));
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(w.run().step, "done");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(45)) << "3 steps ran";
}

TEST(InstallWizard, PickDirStartsAtTheNearestExistingFolderAndTakesTheAnswer) {
    Home home;
    LinuxPlatform platform = home.platform();
    Wizard w(home, platform, "install", "launcher");
    // The shell of the fixture plays the folder dialog: it returns this answer and notes the title
    // and the starting folder it was given.
    w.shell.answer = (home.home / "Games").string();
    ASSERT_TRUE(w.in->PickDir());
    EXPECT_EQ(w.shell.askedTitle, "Куда установить лаунчер ZARVEK PROJECT");
    EXPECT_EQ(w.shell.askedStart, home.home.string()) << "the default folder does not exist yet";
    EXPECT_EQ(w.in->state().dir, (home.home / "Games").string());

    // An empty answer stands for a closed dialog: the call succeeds and the folder picked before
    // stays.
    w.shell.answer = "";
    ASSERT_TRUE(w.in->PickDir());
    EXPECT_EQ(w.in->state().dir, (home.home / "Games").string()) << "cancelled";

    w.shell.pickFails = true;
    EXPECT_EQ(w.in->PickDir().error().text(), "Не удалось открыть выбор папки");
}

TEST(InstallWizard, FinishStartsTheInstalledLauncherInItsFolderOnlyWhenAsked) {
    for (bool launch : {true, false}) {
        SCOPED_TRACE(launch);
        Home home;
        TweakedPlatform platform(home.platform());
        // The script writes to a relative path, so the marker lands in the installed folder only
        // if the launcher was started with that as its working folder.
        Wizard w(home, platform, "install", "#!/bin/sh\necho started > started.txt\n");
        ASSERT_TRUE(w.in->SetOpt("launch", launch));
        ASSERT_EQ(w.run().step, "done");
        // Closes the window once in both cases; the option decides only about starting the
        // launcher.
        w.in->Finish();
        EXPECT_EQ(w.shell.quits.load(), 1);
        auto marker = home.places().defaultDir / "started.txt";
        if (launch) {
            // The launcher runs as a process of its own, so its marker may appear after Finish has
            // returned.
            EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(marker); }));
        } else {
            EXPECT_TRUE(platform.started.empty());
        }
        EXPECT_EQ(platform.removeLaterCalls.load(), 0) << "an install leaves nothing to delete";
    }
}

}  // namespace
}  // namespace zarvek::setup::testing
