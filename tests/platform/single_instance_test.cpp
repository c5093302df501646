// The launcher lock and the hand-over channel: real lock files and real local sockets in temporary folders
// (named mutexes and named pipes of the session on Windows), and real processes where the test is about a
// holder that dies.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include "base/win32/wide.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include "child.h"
#include "platform/hand_over.h"
#include "platform/named_lock.h"
#include "platform/process.h"
#include "support/environment.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_site.h"

namespace zarvek {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

constexpr std::string_view kName = "zarvek-test-instance";

// A name no other test program running at the same time uses: on Windows the names are the session's,
// not a folder's.
std::string uniqueName(std::string_view base) {
    static const unsigned salt = std::random_device{}();
    static std::atomic<int> count = 0;
    return fmt::format("{}-{:08x}-{}", base, salt, ++count);
}

// The lock folder of a test: on POSIX a runtime folder of its own, so that nothing is written outside the
// temporary folder; on Windows the names are the session's and need none.
class [[maybe_unused]] OwnInstanceFolder {
  public:
#ifndef _WIN32
    OwnInstanceFolder() : runtime_("XDG_RUNTIME_DIR", dir_.path().string()) {}

  private:
    TempDir dir_;
    testing::ScopedEnv runtime_;
#endif
};

TEST(NamedLock, OneHolderAtATimeAndFreeAgainWhenItLetsGo) {
    TempDir dir;
    const std::string name = uniqueName(kName);
    EXPECT_FALSE(namedLockHeld(dir.path(), name));  // no lock file yet
    auto first = NamedLock::tryAcquire(dir.path(), name);
    ASSERT_TRUE(first) << first.error().text();
    ASSERT_TRUE(first->has_value());
    EXPECT_TRUE(namedLockHeld(dir.path(), name));
    // A second open of the same name is a different holder, even in this process.
    auto second = NamedLock::tryAcquire(dir.path(), name);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->has_value());
    // Asking whether it is held takes nothing away from the holder.
    EXPECT_TRUE(namedLockHeld(dir.path(), name));
    EXPECT_TRUE(namedLockHeld(dir.path(), name));

    first->reset();
    EXPECT_FALSE(namedLockHeld(dir.path(), name));
    auto third = NamedLock::tryAcquire(dir.path(), name);
    ASSERT_TRUE(third && third->has_value());
    // Another name is another lock.
    auto other = NamedLock::tryAcquire(dir.path(), uniqueName("zarvek-other"));
    ASSERT_TRUE(other && other->has_value());
}

TEST(NamedLock, AHolderInAnotherProcessKeepsItUntilItIsKilled) {
    OwnInstanceFolder folder;
    auto dir = instanceDir();
    ASSERT_TRUE(dir) << dir.error().text();
    const std::string name = uniqueName(kName);
    testing::RunningProgram holder(testing::builtChild(), {"hold", name});
    ASSERT_EQ(holder.readLine(), "held");
    EXPECT_TRUE(namedLockHeld(*dir, name));
    auto whileAlive = NamedLock::tryAcquire(*dir, name);
    ASSERT_TRUE(whileAlive) << whileAlive.error().text();
    EXPECT_FALSE(whileAlive->has_value());
    // A second holder in yet another process is refused too.
    testing::RunningProgram second(testing::builtChild(), {"hold", name});
    EXPECT_EQ(second.readLine(), "busy");

    // No clean-up of its own runs; the system lets go of the lock with the process.
    holder.kill();
    EXPECT_TRUE(testing::eventually([&] { return !namedLockHeld(*dir, name); }));
    auto lock = NamedLock::tryAcquire(*dir, name);
    ASSERT_TRUE(lock && lock->has_value());
}

TEST(NamedLock, AProgramTheHolderStartsDoesNotKeepIt) {
    TempDir scratch;
    OwnInstanceFolder folder;
    auto dir = instanceDir();
    ASSERT_TRUE(dir) << dir.error().text();
    const std::string name = uniqueName(kName);
    auto lock = NamedLock::tryAcquire(*dir, name);
    ASSERT_TRUE(lock && lock->has_value());
    // What a started game is: a program of its own that runs on after the start.
    const std::filesystem::path game = testing::copyChild(scratch / "game", "zarvek-game");
    ASSERT_TRUE(startDetached(game, {"wait", pathToUtf8(scratch / "ready"), pathToUtf8(scratch / "stop")},
                              scratch.path()));
    ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(scratch / "ready"); }));
    lock->reset();
    EXPECT_FALSE(namedLockHeld(*dir, name));
    ASSERT_TRUE(writeFileAtomic(scratch / "stop", "stop\n"));
    // Gone before its folder is.
    EXPECT_TRUE(testing::eventually(
        [&] { return !processRunning(pathToUtf8(game.filename()), game.parent_path()); }));
}

#ifdef _WIN32
TEST(NamedLock, ANameTheSystemCannotTakeIsAnError) {
    TempDir dir;
    // A backslash would reach into another namespace of the system's names.
    auto r = NamedLock::tryAcquire(dir.path(), "Global\\zarvek");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("недопустимое имя"), std::string::npos) << r.error().text();
    EXPECT_FALSE(namedLockHeld(dir.path(), "Global\\zarvek"));
}
#else
// A lock file in a folder; Windows names its mutexes in no folder.

TEST(NamedLock, AFolderThatCannotHoldTheLockIsAnError) {
    TempDir dir;
    auto r = NamedLock::tryAcquire(dir / "missing", kName);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("не удалось открыть"), std::string::npos) << r.error().text();
}

#endif

#ifndef _WIN32
// The runtime folder and its permissions are the POSIX half's; Windows has no such folder.

// A machine's worth of folders for the lock folder to be chosen from: the session's runtime folder, the
// shared temporary folder, and the user's state and cache folders, each pointed at by its variable.
struct Machine {
    TempDir root;
    std::filesystem::path run = root / "run";
    std::filesystem::path shared = root / "shared";
    std::filesystem::path state = root / "state";
    std::filesystem::path cache = root / "cache";
    testing::ScopedEnv runtimeVariable{"XDG_RUNTIME_DIR", run.string()};
    testing::ScopedEnv tmpVariable{"TMPDIR", shared.string()};
    testing::ScopedEnv stateVariable{"XDG_STATE_HOME", state.string()};
    testing::ScopedEnv cacheVariable{"XDG_CACHE_HOME", cache.string()};

    Machine() {
        for (const auto& dir : {run, shared, state, cache}) {
            std::filesystem::create_directories(dir);
            ::chmod(dir.c_str(), 0700);
        }
        ::chmod(shared.c_str(), 01777);  // as the system's temporary folder is
    }
    // The name the launcher once used in the shared temporary folder.
    std::filesystem::path sharedName() const { return shared / fmt::format("zarvek-{}", ::getuid()); }
};

// Another user's id; the test runs as root when it may give folders away.
const uid_t kAnotherUser = ::geteuid() + 1000;

void giveAway(const std::filesystem::path& dir) {
    ASSERT_EQ(::chown(dir.c_str(), kAnotherUser, kAnotherUser), 0) << dir;
}

void makeFolder(const std::filesystem::path& dir, mode_t mode) {
    std::filesystem::create_directories(dir);
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0) << dir;
}

enum class Chosen { Runtime, State, Cache, None };

struct Squat {
    const char* what;
    std::function<void(const Machine&)> arrange;
    Chosen chosen;
};

void expectChosen(const Squat& c) {
    SCOPED_TRACE(c.what);
    Machine m;
    c.arrange(m);
    auto dir = instanceDir();
    if (c.chosen == Chosen::None) {
        ASSERT_FALSE(dir) << *dir;
        EXPECT_NE(dir.error().text().find("нет папки для блокировки"), std::string::npos)
            << dir.error().text();
        return;
    }
    ASSERT_TRUE(dir) << dir.error().text();
    const std::filesystem::path want = c.chosen == Chosen::Runtime ? m.run
                                       : c.chosen == Chosen::State ? m.state / "zarvek-instance"
                                                                   : m.cache / "zarvek-instance";
    EXPECT_EQ(*dir, want);
    struct stat st {};
    ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    if (c.chosen != Chosen::Runtime) {
        EXPECT_EQ(st.st_mode & 0777, 0700u) << "a folder of ours is the user's alone";
    }
    // The lock works there, and keeps a second holder out.
    const std::string name = uniqueName(kName);
    auto first = NamedLock::tryAcquire(*dir, name);
    ASSERT_TRUE(first && first->has_value()) << (first ? "held by another" : first.error().text());
    EXPECT_TRUE(namedLockHeld(*dir, name));
    auto second = NamedLock::tryAcquire(*dir, name);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->has_value());
}

TEST(InstanceDir, IsTheRuntimeFolderOrAPrivateFolderOfTheUsersOwnNeverASharedOne) {
    const Squat cases[] = {
        {"the session's runtime folder", [](const Machine&) {}, Chosen::Runtime},
        {"a runtime folder others may enter but not write into",
         [](const Machine& m) { makeFolder(m.run, 0755); }, Chosen::Runtime},
        {"no runtime folder", [](const Machine&) { ::unsetenv("XDG_RUNTIME_DIR"); }, Chosen::State},
        {"a runtime folder that is not there", [](const Machine& m) { std::filesystem::remove(m.run); },
         Chosen::State},
        {"a runtime folder others may write into", [](const Machine& m) { makeFolder(m.run, 01777); },
         Chosen::State},
        {"a runtime folder that is a link",
         [](const Machine& m) {
             std::filesystem::remove(m.run);
             std::filesystem::create_directory_symlink(m.cache, m.run);
         },
         Chosen::State},
        // The name once used in the shared temporary folder, taken first by someone else, changes nothing.
        {"no runtime folder and the shared name taken",
         [](const Machine& m) {
             ::unsetenv("XDG_RUNTIME_DIR");
             makeFolder(m.sharedName(), 0777);
         },
         Chosen::State},
        {"a state folder others may write into",
         [](const Machine& m) {
             ::unsetenv("XDG_RUNTIME_DIR");
             makeFolder(m.state / "zarvek-instance", 0777);
         },
         Chosen::Cache},
        {"a state folder that is a link",
         [](const Machine& m) {
             ::unsetenv("XDG_RUNTIME_DIR");
             makeFolder(m.root / "elsewhere", 0700);
             std::filesystem::create_directory_symlink(m.root / "elsewhere", m.state / "zarvek-instance");
         },
         Chosen::Cache},
        {"a state folder in a parent others could swap it in",
         [](const Machine& m) {
             ::unsetenv("XDG_RUNTIME_DIR");
             makeFolder(m.state, 0777);
         },
         Chosen::Cache},
        {"a state folder of ours others may read",
         [](const Machine& m) {
             ::unsetenv("XDG_RUNTIME_DIR");
             makeFolder(m.state / "zarvek-instance", 0755);
         },
         Chosen::State},
        {"no folder of ours at all",
         [](const Machine& m) {
             ::unsetenv("XDG_RUNTIME_DIR");
             makeFolder(m.state / "zarvek-instance", 0777);
             makeFolder(m.cache / "zarvek-instance", 0777);
         },
         Chosen::None},
    };
    for (const Squat& c : cases) {
        expectChosen(c);
    }
}

TEST(InstanceDir, AFolderOfAnotherUserIsPassedOver) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a folder to another user needs root";
    }
    const Squat cases[] = {
        {"a runtime folder of another user", [](const Machine& m) { giveAway(m.run); }, Chosen::State},
        {"the shared name taken by another user",
         [](const Machine& m) {
             ::unsetenv("XDG_RUNTIME_DIR");
             makeFolder(m.sharedName(), 0700);
             giveAway(m.sharedName());
         },
         Chosen::State},
        {"a state folder of another user",
         [](const Machine& m) {
             ::unsetenv("XDG_RUNTIME_DIR");
             makeFolder(m.state / "zarvek-instance", 0700);
             giveAway(m.state / "zarvek-instance");
         },
         Chosen::Cache},
        {"a state folder in a parent of another user",
         [](const Machine& m) {
             ::unsetenv("XDG_RUNTIME_DIR");
             giveAway(m.state);
         },
         Chosen::Cache},
    };
    for (const Squat& c : cases) {
        expectChosen(c);
    }
}

// What another user did to take the single-instance lock from this one: created the shared temporary
// folder's name first. The launcher still holds its lock, and a second one in another process is kept out.
TEST(InstanceDir, ASquattedSharedNameStillLeavesOneLockForEveryStart) {
    Machine m;
    ::unsetenv("XDG_RUNTIME_DIR");
    makeFolder(m.sharedName(), 0777);
    if (::geteuid() == 0) {
        giveAway(m.sharedName());
    }
    auto dir = instanceDir();
    ASSERT_TRUE(dir) << dir.error().text();
    const std::string name = uniqueName(kName);
    auto lock = NamedLock::tryAcquire(*dir, name);
    ASSERT_TRUE(lock && lock->has_value());
    testing::RunningProgram second(testing::builtChild(), {"hold", name});
    EXPECT_EQ(second.readLine(), "busy");
    lock->reset();
    testing::RunningProgram third(testing::builtChild(), {"hold", name});
    EXPECT_EQ(third.readLine(), "held");
    EXPECT_TRUE(namedLockHeld(*dir, name));
}

#endif

TEST(HandOver, EveryRequestToShowReachesTheHolderAndIsAnsweredUntilItStops) {
    TempDir dir;
    const std::string name = uniqueName(kName);
    std::atomic<int> shown = 0;
    auto listener = HandOverListener::start(dir.path(), name, [&] { ++shown; });
    ASSERT_TRUE(listener) << listener.error().text();
    for (int i = 0; i < 3; ++i) {
        auto asked = askToShow(dir.path(), name, 20s);
        ASSERT_TRUE(asked) << asked.error().text();
    }
    EXPECT_EQ(shown, 3);
    // Two at once: the second waits for the first.
    std::thread other([&] { EXPECT_TRUE(askToShow(dir.path(), name, 20s)); });
    EXPECT_TRUE(askToShow(dir.path(), name, 20s));
    other.join();
    EXPECT_EQ(shown, 5);

    listener->reset();
    EXPECT_FALSE(askToShow(dir.path(), name, 2s));
    EXPECT_EQ(shown, 5);
    // The name is free again for the next holder.
    auto next = HandOverListener::start(dir.path(), name, [&] { ++shown; });
    ASSERT_TRUE(next) << next.error().text();
    EXPECT_TRUE(askToShow(dir.path(), name, 20s));
    EXPECT_EQ(shown, 6);
}

TEST(HandOver, ALaterStartInAnotherProcessReachesTheHolder) {
    OwnInstanceFolder folder;
    auto dir = instanceDir();
    ASSERT_TRUE(dir) << dir.error().text();
    const std::string name = uniqueName(kName);
    std::atomic<int> shown = 0;
    auto listener = HandOverListener::start(*dir, name, [&] { ++shown; });
    ASSERT_TRUE(listener) << listener.error().text();
    testing::RunningProgram later(testing::builtChild(), {"ask", name});
    EXPECT_EQ(later.readLine(), "shown");
    EXPECT_EQ(later.waitExit(), 0);
    EXPECT_EQ(shown, 1);

    listener->reset();
    testing::RunningProgram tooLate(testing::builtChild(), {"ask", name});
    EXPECT_NE(tooLate.readLine(), "shown");
    EXPECT_EQ(tooLate.waitExit(), 1);
    EXPECT_EQ(shown, 1);
}

#ifdef _WIN32
TEST(HandOver, AnythingButTheRequestIsDroppedWithoutEffect) {
    TempDir dir;
    const std::string name = uniqueName(kName);
    std::atomic<int> shown = 0;
    auto listener = HandOverListener::start(dir.path(), name, [&] { ++shown; });
    ASSERT_TRUE(listener) << listener.error().text();
    DWORD session = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
    const std::wstring pipe = win32::wide(fmt::format("\\\\.\\pipe\\{}-{}", name, session));
    HANDLE h = INVALID_HANDLE_VALUE;
    ASSERT_TRUE(testing::eventually([&] {
        h = ::CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        return h != INVALID_HANDLE_VALUE;
    }));
    DWORD n = 0;
    ASSERT_TRUE(::WriteFile(h, "quit\n", 5, &n, nullptr));
    char buf[8];
    // Closed without an answer.
    EXPECT_FALSE(::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0);
    ::CloseHandle(h);
    EXPECT_EQ(shown, 0);
    // A second listener of the same name is refused while the first listens: a pipe of that name made by
    // another program is never joined.
    EXPECT_FALSE(HandOverListener::start(dir.path(), name, [] {}));
    EXPECT_TRUE(askToShow(dir.path(), name, 20s));
    EXPECT_EQ(shown, 1);
}
#else
// The raw socket and the socket file are the POSIX half's.
TEST(HandOver, AnythingButTheRequestIsDroppedAndTheSocketGoesWithItsListener) {
    TempDir dir;
    std::atomic<int> shown = 0;
    auto listener = HandOverListener::start(dir.path(), kName, [&] { ++shown; });
    ASSERT_TRUE(listener) << listener.error().text();
    EXPECT_TRUE(askToShow(dir.path(), kName, 2s));
    EXPECT_EQ(shown, 1);

    // Anything but the request is dropped without effect.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (dir / "zarvek-test-instance.sock").string();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::write(fd, "quit\n", 5), 5);
    char buf[8];
    EXPECT_EQ(::read(fd, buf, sizeof buf), 0);  // closed without an answer
    ::close(fd);
    EXPECT_EQ(shown, 1);

    // Gone with its listener: the socket file too, and asking fails.
    listener->reset();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(askToShow(dir.path(), kName, 2s));
}

// A child that takes the lock and listens the way a launcher does, then is killed with SIGKILL: no
// clean-up of its own ever runs.
pid_t holderThatWillBeKilled(const std::filesystem::path& dir) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        // Only system calls here: the child of a threaded test must not take library locks.
        int lock = ::open((dir / "zarvek-test-instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
        int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = (dir / "zarvek-test-instance.sock").string();
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        bool ok = lock >= 0 && ::flock(lock, LOCK_EX) == 0 && sock >= 0 &&
                  ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                  ::listen(sock, 1) == 0;
        (void)!::write(ready[1], ok ? "1" : "0", 1);
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, '1');
    ::close(ready[0]);
    return pid;
}

TEST(HandOver, AHolderKilledWithSigkillLeavesNothingThatBlocksTheNextStart) {
    TempDir dir;
    pid_t holder = holderThatWillBeKilled(dir.path());
    EXPECT_TRUE(namedLockHeld(dir.path(), kName));
    auto whileAlive = NamedLock::tryAcquire(dir.path(), kName);
    ASSERT_TRUE(whileAlive);
    EXPECT_FALSE(whileAlive->has_value());

    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // Its lock file and socket file are still there, but neither holds anything.
    EXPECT_TRUE(std::filesystem::exists(dir / "zarvek-test-instance.lock"));
    EXPECT_TRUE(std::filesystem::exists(dir / "zarvek-test-instance.sock"));
    EXPECT_FALSE(namedLockHeld(dir.path(), kName));
    EXPECT_FALSE(askToShow(dir.path(), kName, 2s));

    auto lock = NamedLock::tryAcquire(dir.path(), kName);
    ASSERT_TRUE(lock && lock->has_value());
    std::atomic<int> shown = 0;
    auto listener = HandOverListener::start(dir.path(), kName, [&] { ++shown; });
    ASSERT_TRUE(listener) << listener.error().text();
    EXPECT_TRUE(askToShow(dir.path(), kName, 2s));
    EXPECT_EQ(shown, 1);
}

TEST(NamedLock, AProgramStartedByTheHolderDoesNotKeepTheLock) {
    TempDir dir;
    auto lock = NamedLock::tryAcquire(dir.path(), kName);
    ASSERT_TRUE(lock && lock->has_value());
    pid_t child = ::fork();
    if (child == 0) {
        // What a started game does: replace the image; the lock's descriptor must not survive that.
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Give the exec a moment to happen before the holder lets go, then look.
    for (int i = 0; i < 200; ++i) {
        std::string exe;
        std::error_code ec;
        exe = std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", ec).string();
        if (exe.ends_with("sleep")) {
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    lock->reset();
    EXPECT_FALSE(namedLockHeld(dir.path(), kName));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

#endif

}  // namespace
}  // namespace zarvek
