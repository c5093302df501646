// The whole life cycle through the setup page's API of zarvek-serve, a real process per wizard: install
// into a temporary home, then uninstall, with the launcher deleted after the uninstaller has ended.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "base/file.h"
#include "base/http.h"
#include "base/json.h"
#include "content/defaults.h"
#include "setup_fixture.h"
#include "support/eventually.h"

// Drives a spawned zarvek-serve over HTTP and checks both its answers and what it leaves on disk.
// A ServeWizard starts the process and learns its address, act sends a command, settle polls the
// state until the step is no longer "working", and waitExit collects the exit code. The install
// and the uninstall are separate processes that share one Home, so the uninstaller knows only what
// the installer left there. A finish or quit command has to come before waitExit, which waits for
// the process to end by itself.
extern char** environ;

namespace zarvek::setup::testing {
namespace {

// Only a guard against a hung wizard: every wait below ends on the state it waits for, and a loaded
// machine may take its time to reach it (a copy's flush behind a busy disk, a paused process).
constexpr auto kHung = std::chrono::minutes(5);

// zarvek-serve in a setup mode, its address read from its first line of output.
class ServeWizard {
  public:
    ServeWizard(const Home& home, const std::vector<std::string>& args) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The actions run in the child in this order: its standard output becomes the pipe's write
        // end, then it drops the read end that only the parent uses.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // Port 0 lets the system choose a free port, which is why the address has to be read back
        // from the output. The caller's arguments go after these common ones.
        std::vector<std::string> all = {
            ZARVEK_SERVE_EXE,     "--port", "0", "--pace-ms", "1", "--removal-wait-ms", "1",
            "--launcher-wait-ms", "20"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // argv points into the strings of `all`, so `all` must not grow or change once this loop
        // has begun. The same holds for envp and `env` below.
        for (auto& a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> env = {"HOME=" + home.home.string(),
                                        "TMPDIR=" + (home.root / "tmp").string(),
                                        "XDG_RUNTIME_DIR=" + (home.root / "run").string()};
        for (char** e = environ; *e != nullptr; ++e) {
            std::string_view v(*e);
            // The "=" limits the match to that one variable, so HOMEPAGE=x is passed on. The bare
            // "XDG_" drops the whole family, since an inherited XDG_CONFIG_HOME, for example,
            // could lead out of the temporary home.
            if (!v.starts_with("HOME=") && !v.starts_with("TMPDIR=") && !v.starts_with("XDG_")) {
                env.emplace_back(v);
            }
        }
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&pid_, ZARVEK_SERVE_EXE, &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string line;
        char c = 0;
        // Reads byte by byte to stop exactly at the line's end. The parent has closed its own
        // write end by now, so a child that dies without printing gives end of file here and an
        // empty address, not an endless wait.
        while (::read(fds[0], &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        ::close(fds[0]);
        base_ = line;
    }
    ~ServeWizard() {
        // Still positive only if waitExit was not called: a test that stops early, or never
        // finishes its wizard, leaves no process behind.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    State state() {
        auto got = fetch("api/setup/state", {});
        State s;
        if (!got || !json::decode(*got, s)) {
            throw std::runtime_error("no state");
        }
        return s;
    }
    std::string act(const std::string& query) {
        // A failed request becomes a text that cannot equal the expected JSON, so the caller's
        // comparison reports it.
        return fetch("api/setup/do?" + query, {{"X-Zarvek", "1"}}).value_or("(failed)");
    }
    // The state once the steps have run.
    State settle() {
        // Kept outside the polling so that the last state is returned even when the time runs out;
        // its step is then still "working" and the caller's check fails.
        State s;
        (void)zarvek::testing::eventually(
            [&] {
                s = state();
                return s.step != "working";
            },
            kHung);
        return s;
    }
    // The exit code once the process has ended by itself.
    int waitExit() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // The process is reaped, so its number may be given to another one; forgetting it keeps
        // the destructor from killing a stranger.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& base() const { return base_; }

  private:
    Result<std::string> fetch(const std::string& path,
                              std::vector<std::pair<std::string, std::string>> headers) {
        HttpRequest r;
        r.url = base_ + path;
        r.headers = std::move(headers);
        // Made anew for each request, so the time of one does not eat into the next.
        r.cancel = CancelToken::make().withTimeout(kHung);
        return client_.get(r, 1 << 20);
    }
    pid_t pid_ = -1;
    std::string base_;
    HttpClient client_;
};

// The deferred removal runs after the wizard has ended, as a process of its own.
bool goneInTheEnd(const std::vector<std::filesystem::path>& paths) {
    return zarvek::testing::eventually(
        [&] {
            for (const auto& p : paths) {
                std::error_code ec;
                // symlink_status does not follow links, so a link whose target is gone still
                // counts as present.
                if (std::filesystem::exists(std::filesystem::symlink_status(p, ec))) {
                    return false;
                }
            }
            return true;
        },
        kHung);
}

std::vector<std::filesystem::path> setupTempDirs(const std::filesystem::path& tmp) {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(tmp)) {
        if (e.path().filename().string().starts_with("ZarvekSetup-")) {
            out.push_back(e.path());
        }
    }
    return out;
}

TEST(ServeSetup, InstallsThenUninstallsTheRealLauncherThroughThePagesApi) {
    Home home;
    // The child's TMPDIR points here, and listing the folder throws if it does not exist.
    std::filesystem::create_directories(home.root / "tmp");
    const auto exe = home.installedExe();
    {
        ServeWizard setup(home, {"--setup", "--payload", ZARVEK_LAUNCHER_EXE});
        ASSERT_TRUE(setup.base().starts_with("http://127.0.0.1:")) << setup.base();
        State s = setup.state();
        EXPECT_EQ(s.mode, "install");
        EXPECT_EQ(s.dir, home.places().defaultDir.string());
        EXPECT_GT(s.need, 1000);
        EXPECT_EQ(setupTempDirs(home.root / "tmp").size(), 1u);
        EXPECT_EQ(setup.act("a=set_opt&k=launch&v=0"), "{\"ok\":true}\n");
        EXPECT_EQ(setup.act("a=start"), "{\"ok\":true}\n");
        State end = setup.settle();
        ASSERT_EQ(end.step, "done") << end.error;
        EXPECT_EQ(setup.act("a=finish"), "{\"ok\":true}\n");
        // Has to stay inside the block: the destructor would otherwise end the process with a
        // signal before it could exit with 0.
        EXPECT_EQ(setup.waitExit(), 0);
    }
    auto installed = readFile(exe);
    ASSERT_TRUE(installed);
    EXPECT_FALSE(ReadExeDefaults(*installed)->Setup);
    EXPECT_TRUE(std::filesystem::exists(home.home / "Desktop/ZARVEK PROJECT.desktop"));
    // Asks from the test's own process, so the registration must really be on disk under the
    // shared home.
    EXPECT_TRUE(home.platform().Installed());
    // The list is taken after the exit. If the folder has already gone by then the list is empty,
    // which counts as gone at once.
    EXPECT_TRUE(goneInTheEnd(setupTempDirs(home.root / "tmp")))
        << "the installer's temporary folder goes too";

    {
        ServeWizard uninstall(home, {"--uninstall"});
        State s = uninstall.state();
        EXPECT_EQ(s.mode, "uninstall");
        EXPECT_EQ(s.dir, exe.parent_path().string());
        EXPECT_EQ(s.need, 0);
        EXPECT_EQ(uninstall.act("a=start"), "{\"ok\":true}\n");
        ASSERT_EQ(uninstall.settle().step, "done");
        EXPECT_TRUE(std::filesystem::exists(exe)) << "the launcher goes once the uninstaller has ended";
        EXPECT_EQ(uninstall.act("a=quit"), "{\"ok\":true}\n");
        EXPECT_EQ(uninstall.waitExit(), 0);
    }
    EXPECT_TRUE(goneInTheEnd({exe, exe.parent_path()}));
    EXPECT_FALSE(home.platform().Installed());
    EXPECT_FALSE(std::filesystem::exists(home.home / "Desktop/ZARVEK PROJECT.desktop"));
    EXPECT_TRUE(std::filesystem::exists(home.root / "run/ZarvekSetup.log"));
}

TEST(ServeSetup, ASecondUninstallFindsNothingAndTheLogSaysWhyACopyFailed) {
    Home home;
    std::filesystem::create_directories(home.root / "tmp");
    {
        ServeWizard uninstall(home, {"--uninstall", "--setup"});
        State s = uninstall.state();
        EXPECT_EQ(s.mode, "uninstall") << "--uninstall wins";
        EXPECT_EQ(s.step, "error");
        EXPECT_FALSE(s.retry);
    }
    // The payload path does not exist, and the error is expected in the first state, without a
    // start command.
    ServeWizard setup(home, {"--setup", "--payload", (home.root / "missing").string()});
    State s = setup.state();
    EXPECT_EQ(s.step, "error");
    EXPECT_EQ(s.error, "Файл установщика повреждён. Скачайте его заново с сайта проекта.");
    std::string log = readAll(home.root / "run/ZarvekSetup.log");
    EXPECT_NE(log.find(" файл лаунчера не прочитан: "), std::string::npos) << log;
    EXPECT_EQ(log[4], '/');
    EXPECT_EQ(log.back(), '\n');
}

}  // namespace
}  // namespace zarvek::setup::testing
