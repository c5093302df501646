// The installer's log in a folder shared with other users: made anew and owner-only, and whatever was
// planted under its name (a link to a victim's file, a pipe) is never written through or waited on.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "setup/session.h"
#include "support/environment.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

namespace zarvek::setup::testing {
namespace {

using zarvek::testing::readAll;
using zarvek::testing::TempDir;

TEST(SetupLog, GoesToTheUsersRuntimeFolderWhenTheSessionHasOne) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no runtime folder of the session; its temporary folder is the user's own";
#endif
    TempDir dir;
    const auto runtime = dir / "run";
    const auto temp = dir / "tmp";
    std::filesystem::create_directories(runtime);
    struct Case {
        const char* name;
        std::optional<std::string> variable;
        std::filesystem::path folder;
    };
    const Case cases[] = {
        {"set to an existing folder", runtime.string(), runtime},
        {"not set", std::nullopt, temp},
        {"empty", std::string(), temp},
        {"relative", std::string("run"), temp},
        {"a folder that does not exist", (dir / "gone").string(), temp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zarvek::testing::ScopedEnv variable("XDG_RUNTIME_DIR", c.variable);
        EXPECT_EQ(setupLogFolder(temp), c.folder);
    }
}

#ifndef _WIN32

// How a child process ended: by itself with its exit code, or not within the bound (an open blocked on a
// pipe never returns), in which case it is killed.
struct ChildEnd {
    bool ended = false;
    int code = -1;
};

// Runs `body` in a child process, as the user `uid` when one is given, and waits for it to end.
ChildEnd inChild(std::optional<uid_t> uid, const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (uid && (::setgid(*uid) != 0 || ::setuid(*uid) != 0)) {
            ::_exit(90);
        }
        ::_exit(body());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {true, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

unsigned modeOf(const std::filesystem::path& path) {
    struct ::stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Writes one line through a new log at `file`; the child's umask lets everything through, so only the
// log itself can keep others out.
int logOneLine(const std::filesystem::path& file) {
    ::umask(0);
    SetupLog log(file);
    log.line("шаг «Копируем лаунчер»: нет места");
    return 0;
}

TEST(SetupLog, IsMadeAnewOwnerOnlyWithItsTemporaryFolderWhateverTheUmask) {
    TempDir dir;
    const auto file = dir.write("ZarvekSetup.log", "the last run's lines\n");
    std::filesystem::permissions(file, std::filesystem::perms(0666));
    ChildEnd end = inChild(std::nullopt, [&] {
        ::umask(0);
        const std::filesystem::path temp = makeSetupTempDir(dir.path());
        if ((modeOf(temp) & 07777) != 0700) {
            return 1;
        }
        return logOneLine(file);
    });
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.code, 0) << "the temporary folder is the user's alone";
    EXPECT_TRUE(S_ISREG(modeOf(file)));
    EXPECT_EQ(modeOf(file) & 07777, 0600u);
    const std::string text = readAll(file);
    EXPECT_EQ(text.find("the last run's lines"), std::string::npos) << text;
    EXPECT_EQ(text.substr(4, 1), "/") << text;
    EXPECT_TRUE(text.ends_with(" шаг «Копируем лаунчер»: нет места\n")) << text;
}

struct Planted {
    const char* name;
    // Puts something under the log's name in `folder` and returns what must stay as it is.
    std::function<std::filesystem::path(const TempDir&, const std::filesystem::path& folder)> plant;
    bool isLink = false;
};

const Planted kPlanted[] = {
    {"a link to a victim's file",
     [](const TempDir& dir, const std::filesystem::path& folder) {
         const auto victim = dir.write("victim/notes.txt", "the victim's own words");
         std::filesystem::create_symlink(victim, folder / "ZarvekSetup.log");
         return victim;
     },
     true},
    {"a link to a file that does not exist yet",
     [](const TempDir& dir, const std::filesystem::path& folder) {
         std::filesystem::create_directories(dir / "victim");
         std::filesystem::create_symlink(dir / "victim/made-by-us.txt", folder / "ZarvekSetup.log");
         return dir / "victim/made-by-us.txt";
     },
     true},
    {"a pipe nobody reads",
     [](const TempDir&, const std::filesystem::path& folder) {
         // Writable by everyone, so that an open for writing would wait for a reader.
         if (::mkfifo((folder / "ZarvekSetup.log").c_str(), 0666) != 0 ||
             ::chmod((folder / "ZarvekSetup.log").c_str(), 0666) != 0) {
             throw std::runtime_error("no pipe");
         }
         return std::filesystem::path();
     }},
};

// A victim's file keeps its words (a file that did not exist stays missing).
void expectUntouched(const std::filesystem::path& victim) {
    if (victim.empty()) {
        return;
    }
    if (victim.filename() == "made-by-us.txt") {
        EXPECT_FALSE(std::filesystem::exists(victim));
    } else {
        EXPECT_EQ(readAll(victim), "the victim's own words");
    }
}

// The user's own leftovers (a link or a pipe of an earlier run, say) are replaced by a new log.
TEST(SetupLog, ALinkOrAPipeUnderItsNameIsReplacedNeverWrittenThroughOrWaitedOn) {
    for (const Planted& p : kPlanted) {
        SCOPED_TRACE(p.name);
        TempDir dir;
        const auto folder = dir / "tmp";
        std::filesystem::create_directories(folder);
        const auto victim = p.plant(dir, folder);
        ChildEnd end = inChild(std::nullopt, [&] { return logOneLine(folder / "ZarvekSetup.log"); });
        ASSERT_TRUE(end.ended) << "the installer hung on the log";
        EXPECT_EQ(end.code, 0);
        expectUntouched(victim);
        EXPECT_TRUE(S_ISREG(modeOf(folder / "ZarvekSetup.log")));
        EXPECT_EQ(modeOf(folder / "ZarvekSetup.log") & 07777, 0600u);
        EXPECT_TRUE(readAll(folder / "ZarvekSetup.log").ends_with(": нет места\n"));
    }
}

// Another user's entry in the shared temporary folder cannot be removed there (the folder is sticky):
// the installer then logs nothing, and goes on.
TEST(SetupLog, AnotherUsersLinkOrPipeInTheSharedFolderIsLeftAloneAndTheInstallerGoesOn) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "two users are needed: the test runs the installer and plants as two other users, "
                        "which only the root user can become";
    }
    constexpr uid_t kPlanter = 65534;
    constexpr uid_t kInstaller = 65533;
    for (const Planted& p : kPlanted) {
        SCOPED_TRACE(p.name);
        TempDir dir;
        const auto folder = dir / "tmp";
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
        std::filesystem::permissions(folder, std::filesystem::perms(01777));
        const auto victim = p.plant(dir, folder);
        // The victim is the installer's own file, which its writes could reach through the link.
        (void)::chown((dir / "victim").c_str(), kInstaller, kInstaller);
        if (!victim.empty() && std::filesystem::exists(victim)) {
            (void)::chown(victim.c_str(), kInstaller, kInstaller);
        }
        ASSERT_EQ(::lchown((folder / "ZarvekSetup.log").c_str(), kPlanter, kPlanter), 0);
        ChildEnd end = inChild(kInstaller, [&] { return logOneLine(folder / "ZarvekSetup.log"); });
        ASSERT_TRUE(end.ended) << "the installer hung on the log";
        EXPECT_EQ(end.code, 0);
        expectUntouched(victim);
        EXPECT_EQ(S_ISLNK(modeOf(folder / "ZarvekSetup.log")), p.isLink) << "the planted entry stays";
    }
}

#else

TEST(SetupLog, LinksAndPipesArePlantedOnlyOnLinux) {
    GTEST_SKIP() << "the planted link and pipe need a folder shared by users and mkfifo; the Windows "
                    "temporary folder is the user's own";
}

#endif

}  // namespace
}  // namespace zarvek::setup::testing
