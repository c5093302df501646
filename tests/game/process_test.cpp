#include <gtest/gtest.h>

#ifndef _WIN32
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <csignal>
#include <optional>

#include "base/path_text.h"
#include "game/game_fixture.h"
#include "platform/process.h"
#include "support/eventually.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace zarvek {
namespace {

using namespace std::chrono_literals;
using testing::FakeGameFolder;
using testing::TempDir;

// Polls: a process just started may take a moment to appear, one ended a moment to go.
bool becomes(bool want, const std::function<bool()>& probe) {
    for (int i = 0; i < 1500; ++i) {  // a bound of 15 s: the state ends the wait
        if (probe() == want) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(ProcessRunning, FindsTheGameByNameIgnoringCaseInsideItsFolderOnly) {
    // A Cyrillic folder as players name theirs: the process list is read in the system's wide form.
    for (const char* folder : {"game folder", "Игры/GTA Сан-Андреас"}) {
        SCOPED_TRACE(folder);
        FakeGameFolder f(folder);
        f.nativeProgram("GTA_SA.EXE");
        std::filesystem::permissions(f.game() / "GTA_SA.EXE", std::filesystem::perms::owner_exec,
                                     std::filesystem::perm_options::add);
        f.runUntilEnded();
        EXPECT_FALSE(processRunning("gta_sa.exe", f.game()));
        ASSERT_TRUE(startDetached(f.game() / "GTA_SA.EXE", {}, f.game()));
        ASSERT_FALSE(f.recorded().empty());
        EXPECT_EQ(f.recorded().front(), "cwd=" + pathToUtf8(f.game()));
        EXPECT_TRUE(processRunning("gta_sa.exe", f.game()));
        EXPECT_TRUE(processRunning("Gta_Sa.Exe", f.game() / "."));
        EXPECT_TRUE(processRunning("gta_sa.exe", f.dir().path()));  // a folder above it holds it too
        EXPECT_FALSE(processRunning("gta_sa.exe", f.bin()));
        EXPECT_FALSE(processRunning("gta_sa.exe", pathFromUtf8(pathToUtf8(f.game()) + " other")));
        EXPECT_FALSE(processRunning("samp.exe", f.game()));
        EXPECT_FALSE(processRunning("", f.game()));
        f.endGame();
        EXPECT_TRUE(becomes(false, [&] { return processRunning("gta_sa.exe", f.game()); }));
    }
}

#ifndef _WIN32
TEST(ProcessRunning, AWindowsProgramUnderWineIsKnownByItsWindowsPath) {
    FakeGameFolder f;
    f.withWine();
    f.windowsProgram("gta_sa.exe");
    f.runUntilEnded();
    ASSERT_TRUE(startDetached(f.bin() / "wine", {pathToUtf8(f.game() / "gta_sa.exe")}, f.game()));
    ASSERT_FALSE(f.recorded().empty());
    EXPECT_TRUE(processRunning("GTA_SA.exe", f.game()));
    EXPECT_FALSE(processRunning("gta_sa.exe", f.bin()));
    EXPECT_FALSE(processRunning("fakegame.exe", f.game()));
    f.endGame();
    EXPECT_TRUE(becomes(false, [&] { return processRunning("gta_sa.exe", f.game()); }));
}

// A process table in files is Linux's; the Windows list is a snapshot of the system only.

// One process of a laid-out process table: what /proc shows of it, where its image link points (none: it
// is ending, so the kernel shows neither; empty: a link that cannot be read), and the user its status
// names (none: a status that cannot be read).
struct ProcEntry {
    std::string comm;
    std::string firstArgument;
    char state;
    std::optional<std::string> exe;
    std::optional<uid_t> owner;
};

const uid_t us = ::geteuid();
const uid_t them = us + 1;

std::string statusOf(uid_t owner) {
    const std::string id = std::to_string(owner);
    return "Name:\tgta_sa.exe\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t4242\nUid:\t" + id + "\t" + id +
           "\t" + id + "\t" + id + "\nGid:\t100\t100\t100\t100\n";
}

// Lays the entry out as process 4242, the only one of the table.
std::filesystem::path layOut(const TempDir& root, const ProcEntry& e) {
    std::filesystem::path p = root / "4242";
    std::filesystem::remove_all(p);
    root.write("4242/comm", e.comm + "\n");
    // A process on its way out shows no arguments at all.
    root.write("4242/cmdline", e.firstArgument.empty()
                                   ? std::string()
                                   : e.firstArgument + std::string(1, '\0') + "-c" + std::string(1, '\0'));
    root.write("4242/stat", "4242 (" + e.comm + ") " + std::string(1, e.state) + " 1 4242");
    if (e.owner) {
        root.write("4242/status", statusOf(*e.owner));
    }
    if (e.exe && e.exe->empty()) {
        root.write("4242/exe", "not a link");
    } else if (e.exe) {
        std::filesystem::create_symlink(*e.exe, p / "exe");
    }
    return p;
}

bool runningIn(const TempDir& root, const ProcEntry& e, const std::filesystem::path& dir) {
    layOut(root, e);
    return processRunningIn(root.path(), "gta_sa.exe", dir);
}

TEST(ProcessRunning, ReadsEachProcessOfTheTableByItsOwnerStateAndImage) {
    TempDir root;
    const std::string game = "/home/player/Games/GTA";
    const std::string windowsGame = "Z:\\home\\player\\Games\\GTA\\gta_sa.exe";
    struct Case {
        const char* what;
        ProcEntry entry;
        bool running;
    };
    const Case cases[] = {
        {"a native game in the folder",
         {"gta_sa.exe", game + "/gta_sa.exe", 'S', game + "/gta_sa.exe", us},
         true},
        {"a native game elsewhere", {"gta_sa.exe", "/opt/gta_sa.exe", 'S', "/opt/gta_sa.exe", us}, false},
        {"one that ended after its name was read", {"gta_sa.exe", "", 'S', std::nullopt, us}, false},
        {"a zombie", {"gta_sa.exe", game + "/gta_sa.exe", 'Z', game + "/gta_sa.exe", us}, false},
        {"one of ours whose image cannot be read", {"gta_sa.exe", "", 'S', "", us}, true},
        {"a Wine program by its Windows path",
         {"wine-preloader", windowsGame, 'S', "/usr/bin/wine-preloader", us},
         true},
        {"a Wine program by the Unix path Wine was given",
         {"gta_sa.exe", game + "/gta_sa.exe", 'S', "/usr/lib/wine/wine64", us},
         true},
        {"a Wine program elsewhere",
         {"wine-preloader", "Z:\\opt\\gta_sa.exe", 'S', "/usr/bin/wine-preloader", us},
         false},
        {"a Wine program on a drive of Wine's own",
         {"gta_sa.exe", "C:\\GTA\\gta_sa.exe", 'S', "/usr/bin/wine64", us},
         false},
        {"another program", {"samp.exe", game + "/samp.exe", 'S', game + "/samp.exe", us}, false},
        // Another user's processes keep nobody of this user waiting, whatever they call themselves.
        {"another user's game in the folder",
         {"gta_sa.exe", game + "/gta_sa.exe", 'S', game + "/gta_sa.exe", them},
         false},
        {"another user's game whose image cannot be read", {"gta_sa.exe", "", 'S', "", them}, false},
        {"another user's Wine program by its Windows path",
         {"gta_sa.exe", windowsGame, 'S', "/usr/bin/wine-preloader", them},
         false},
        {"one whose owner cannot be read",
         {"gta_sa.exe", game + "/gta_sa.exe", 'S', game + "/gta_sa.exe", std::nullopt},
         false},
        // Any program may call itself by a Windows path; only Wine's own are taken at their word.
        {"a program of ours calling itself the Windows game",
         {"bash", windowsGame, 'S', "/usr/bin/bash", us},
         false},
        {"a look-alike of Wine's name", {"gta_sa.exe", windowsGame, 'S', "/usr/bin/winedbg", us}, false},
        {"Wine's server", {"gta_sa.exe", windowsGame, 'S', "/usr/bin/wineserver", us}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runningIn(root, c.entry, game), c.running) << c.what;
    }
    // Every name Wine's builds give the program a Windows program runs in, and one replaced meanwhile.
    for (const char* loader : {"/usr/bin/wine", "/usr/lib/wine/wine64", "/usr/lib/wine/wine32",
                               "/usr/bin/wine-preloader", "/opt/proton/bin/wine64-preloader",
                               "/usr/bin/wine32-preloader", "/usr/lib/wine/wine64 (deleted)"}) {
        EXPECT_TRUE(runningIn(root, {"gta_sa.exe", windowsGame, 'S', loader, us}, game)) << loader;
    }
}

TEST(ProcessRunning, AProcessWhoseFolderIsAnotherUsersIsNotOurs) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving the process's folder to another user needs root";
    }
    TempDir root;
    const std::string game = "/home/player/Games/GTA";
    // Its status names us, but the kernel shows a process that is not ours to look into as another's.
    const std::filesystem::path folder =
        layOut(root, {"gta_sa.exe", game + "/gta_sa.exe", 'S', game + "/gta_sa.exe", us});
    EXPECT_TRUE(processRunningIn(root.path(), "gta_sa.exe", game));
    ASSERT_EQ(::chown(folder.c_str(), them, static_cast<gid_t>(-1)), 0);
    EXPECT_FALSE(processRunningIn(root.path(), "gta_sa.exe", game));
}

// A throwaway user account of the system, removed with the object.
class OtherUser {
  public:
    OtherUser() : name_("zvk" + std::to_string(::getpid())) {
        testing::ProgramResult added = testing::runProgram(
            "/usr/sbin/useradd",
            {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", "--user-group", name_});
        if (added.exitCode != 0) {
            problem_ = "useradd failed: " + added.err;
            return;
        }
        added_ = true;
        const passwd* pw = ::getpwnam(name_.c_str());
        if (pw == nullptr) {
            problem_ = "the new user cannot be found";
            return;
        }
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
    }
    ~OtherUser() {
        if (added_) {
            (void)testing::runProgram("/usr/sbin/userdel", {name_});
        }
    }
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    const std::string& problem() const { return problem_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

  private:
    std::string name_;
    std::string problem_;
    bool added_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// A program started with posix_spawn, killed and reaped with the object.
class Spawned {
  public:
    Spawned(const std::string& exe, const std::vector<std::string>& args) {
        std::vector<char*> argv;
        std::string program = exe;
        argv.push_back(program.data());
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
    }
    ~Spawned() { end(); }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;

    pid_t pid() const { return pid_; }
    void end() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
};

// The first argument of process `pid` as /proc shows it; empty when it is gone.
std::string firstArgumentOf(pid_t pid) {
    std::string cmdline = testing::readAll("/proc/" + std::to_string(pid) + "/cmdline");
    return std::string(cmdline.c_str());
}

TEST(ProcessRunning, AnotherUsersLookAlikeIsNotOurGame) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "running a program as another user needs root";
    }
    for (const char* tool : {"/usr/sbin/useradd", "/usr/sbin/userdel", "/usr/bin/setpriv", "/bin/sleep"}) {
        if (::access(tool, X_OK) != 0) {
            GTEST_SKIP() << tool << " is missing";
        }
    }
    OtherUser other;
    if (!other.problem().empty()) {
        GTEST_SKIP() << other.problem();
    }
    TempDir dir;
    // The other user must reach the programs it runs.
    std::filesystem::permissions(
        dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                        std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                        std::filesystem::perms::others_exec);
    const std::filesystem::path game = dir / "game";
    std::filesystem::create_directories(game);
    std::filesystem::create_directories(dir / "wine");
    // A program that runs until it is ended, once as the game itself and once under Wine's name.
    std::filesystem::copy_file("/bin/sleep", game / "gta_sa.exe");
    std::filesystem::copy_file("/bin/sleep", dir / "wine" / "wine64-preloader");
    std::string windowsPath = "Z:" + pathToUtf8(game / "gta_sa.exe");
    for (char& c : windowsPath) {
        if (c == '/') {
            c = '\\';
        }
    }
    struct Case {
        const char* what;
        std::filesystem::path image;
        std::string firstArgument;
    };
    const Case cases[] = {
        {"the game itself", game / "gta_sa.exe", pathToUtf8(game / "gta_sa.exe")},
        {"the game under Wine", dir / "wine" / "wine64-preloader", windowsPath},
    };
    for (const Case& c : cases) {
        for (bool ours : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (ours ? ", ours" : ", another user's"));
            std::vector<std::string> args;
            if (!ours) {
                args = {"--reuid=" + std::to_string(other.uid()), "--regid=" + std::to_string(other.gid()),
                        "--clear-groups", "--"};
            }
            const std::string run = "exec -a \"$0\" \"$1\" infinity";
            for (const std::string& a :
                 {std::string("/bin/bash"), std::string("-c"), run, c.firstArgument, pathToUtf8(c.image)}) {
                args.push_back(a);
            }
            Spawned program(ours ? "/usr/bin/env" : "/usr/bin/setpriv", args);
            ASSERT_GT(program.pid(), 0);
            // Looked at once it runs as what it calls itself, as the user it runs as.
            ASSERT_TRUE(testing::eventually([&] {
                struct stat st {};
                return firstArgumentOf(program.pid()) == c.firstArgument &&
                       ::stat(("/proc/" + std::to_string(program.pid())).c_str(), &st) == 0 &&
                       st.st_uid == (ours ? us : other.uid());
            }));
            EXPECT_EQ(processRunning("gta_sa.exe", game), ours);
            program.end();
            EXPECT_TRUE(becomes(false, [&] { return processRunning("gta_sa.exe", game); }));
        }
    }
}
#endif  // Wine and the /proc table are Linux's

}  // namespace
}  // namespace zarvek
