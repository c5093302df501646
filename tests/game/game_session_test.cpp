/*
 * Drives GameSession from outside: which requests play() refuses and in what order, what it writes
 * and starts, and how watch() follows a game to its end. FakeGameFolder supplies the game folder
 * and the Wine setup and keeps a record of what was called, while Session collects the events and
 * runs the background work on real threads. Watchers report from another thread, so a test waits
 * for the event, or joins the tasks, before it judges the result. Under a ManualClock, play time
 * passes only when a test advances the clock.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "base/path_text.h"
#include "game/game_fixture.h"
#include "game/game_session.h"
#include "game/wine.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace zarvek {
namespace {

using namespace std::chrono_literals;
using testing::FakeGameFolder;
using testing::TempDir;

#ifdef _WIN32
// Parent of the registry keys used here. Every Session works in a subkey named by ownKey(), and
// its destructor removes that subkey while the parent stays.
const std::string kTestKey = "Software\\ZarvekLauncherTests";
#endif

// The session with its hooks recorded, and its background tasks run on threads joined at the end.
struct Session {
    // The hooks capture `this`. The mutex member keeps a Session from being copied or moved, so
    // the captured pointer holds as long as the object does.
    explicit Session(const Clock& clock, Duration poll = 10ms) : log(logDir.path()) {
        session = std::make_unique<GameSession>(log, clock, poll, stop,
                                                GameSession::Hooks{[this](const GameEvent& e) { onEvent(e); },
                                                                   [this](std::function<void()> work) {
                                                                       // The lock guards the vector, which the destructor
                                                                       // empties. The thread starts as soon as it is
                                                                       // emplaced; the work takes no stop token, so the
                                                                       // jthread only joins and it is `stop` that has to
                                                                       // end the work.
                                                                       std::lock_guard lock(mu);
                                                                       tasks.emplace_back(std::move(work));
                                                                   }});
#ifdef _WIN32
        // A key of the test's own below HKEY_CURRENT_USER, so that the user's SA-MP nickname stays as it is.
        session->setRegistry(Registry(pathFromUtf8(kTestKey + "\\" + ownKey())));
#endif
    }
    ~Session() {
#ifdef _WIN32
        (void)Registry(pathFromUtf8(kTestKey)).remove(ownKey());
#endif
        // Cancelled before the join: a watcher still waiting on a ManualClock that nobody advances
        // might otherwise never return, and the join would hang.
        stop.cancel();
        // Declared before the lock, so it is destroyed after it: the mutex is released first and
        // the threads are joined then. Joining with the mutex held would deadlock with a task that
        // is just entering onEvent().
        std::vector<std::jthread> done;
        std::lock_guard lock(mu);
        done.swap(tasks);
    }

    // Runs on whichever thread reports the event. onEach comes first and outside the lock, so its
    // effect, such as an advanced clock, is in place before a waiting test can see the event, and
    // it may call kinds() without deadlock.
    void onEvent(const GameEvent& e) {
        if (onEach) {
            onEach(e);
        }
        std::lock_guard lock(mu);
        events.push_back(e);
        cv.notify_all();
    }
    // Waits (bounded) for an event of that kind.
    std::optional<GameEvent> waitFor(GameEvent::Kind kind) {
        std::unique_lock lock(mu);
        std::optional<GameEvent> found;
        // Scans the whole list from its start, so an event that came before the call is found too.
        // It gives a copy of the first match and leaves the list as it is; after 10 seconds
        // without a match the result is empty.
        cv.wait_for(lock, 10s, [&] {
            for (const GameEvent& e : events) {
                if (e.kind == kind) {
                    found = e;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // Gives a copy in order of arrival, taken under the lock, because a watcher may still be
    // adding events.
    std::vector<GameEvent::Kind> kinds() {
        std::lock_guard lock(mu);
        std::vector<GameEvent::Kind> out;
        for (const GameEvent& e : events) {
            out.push_back(e.kind);
        }
        return out;
    }

    // Derived from the log folder's name rather than stored, so the constructor and the destructor
    // arrive at the same key.
    std::string ownKey() const {
        return pathToUtf8(logDir.path().filename());
    }

    // Must stay above `log`, which is constructed from this folder's path and is destroyed before
    // the folder object.
    testing::TempDir logDir;
    Logger log;
    CancelToken stop = CancelToken::make();
    std::mutex mu;
    std::condition_variable cv;
    std::vector<GameEvent> events;
    std::vector<std::jthread> tasks;
    // Read without the lock, so a test sets it before it starts a watcher.
    std::function<void(const GameEvent&)> onEach;
    // Declared last and therefore destroyed first, while the log, the token and the lists its
    // hooks write to still exist.
    std::unique_ptr<GameSession> session;
};

// The text of a path with the system's own separators, as the system hands a folder back.
std::string systemForm(const std::filesystem::path& path) {
    // make_preferred() changes the path in place, so it works on a copy. Only Windows has a second
    // separator to replace; elsewhere the text stays the same.
    return pathToUtf8(std::filesystem::path(path).make_preferred());
}

// A request that passes every check of play() if the folder holds gta_sa.exe. Tests change single
// fields of it, so a refusal can be traced to that change. The arguments mix known placeholders, a
// repeated one and `{NICK}`, which differs only in case and must come through untouched.
PlayRequest readyRequest(const FakeGameFolder& f) {
    PlayRequest r;
    r.state = PlayRequest::State::Ready;
    Launch launch;
    launch.Exe = "gta_sa.exe";
    launch.Args = {"-c", "-h", "{ip}", "-p", "{port}", "-n", "{nick}", "{dir}", "{NICK}", "{nick}{nick}"};
    launch.Nick = "registry";
    launch.Process = "gta_sa.exe";
    r.launch = launch;
    r.gameDir = pathToUtf8(f.game());
    r.nickRP = true;
    r.nick = "Ivan_Petrov";
    ServerEntry server;
    server.Name = "Main";
    server.Host = "play.example";
    server.Port = 7777;
    r.server = server;
    r.serverIP = "10.0.0.5";
    return r;
}

// The Windows build starts a Windows program itself (game_start_test covers it there).
[[maybe_unused]] constexpr const char* kThroughWine = "a Windows program runs through Wine only off Windows";

TEST(BuildArgs, ReplacesEachPlaceholderOnceLeftToRight) {
    auto args =
        buildArgs({"{ip}:{port}", "{nick}-{nick}", "{NICK}", "{host}", "{dir}", "{x}{ip", "{{ip}}", "{nick}"},
                  "play.example", "10.0.0.5", 7777, "{ip}", "/g");
    std::vector<std::string> want = {"10.0.0.5:7777", "{ip}-{ip}",  "{NICK}", "play.example", "/g",
                                     "{x}{ip",        "{10.0.0.5}", "{ip}"};
    EXPECT_EQ(args, want);
}

TEST(Play, RefusesInTheOrderOfItsChecks) {
    FakeGameFolder f;
    f.withWine();
    f.windowsProgram("gta_sa.exe");
    ManualClock clock;
    struct Case {
        const char* name;
        std::function<void(PlayRequest&)> change;
        std::string message;
    };
    // Several cases break two things at once, and the message tells which check came first. With
    // the nickname `ivan` and the program missing.exe, for example, the answer is the nickname's
    // message, so the files are looked at later.
    const std::vector<Case> cases = {
        {"running beats everything",
         [](PlayRequest& r) {
             r.state = PlayRequest::State::Running;
             r.maintenance = "x";
             r.server.reset();
         },
         "Игра уже запущена"},
        {"not ready", [](PlayRequest& r) { r.state = PlayRequest::State::NotReady; },
         "Игра ещё не готова к запуску"},
        {"no manifest",
         [](PlayRequest& r) {
             r.launch.reset();
             r.maintenance = "Профилактика";
         },
         "Игра ещё не готова к запуску"},
        {"maintenance before the server",
         [](PlayRequest& r) {
             r.maintenance = "Сервер на профилактике до 18:00";
             r.server.reset();
         },
         "Сервер на профилактике до 18:00"},
        {"no server", [](PlayRequest& r) { r.server.reset(); }, "Сервер пока недоступен для входа"},
        {"a placeholder server", [](PlayRequest& r) { r.server->Host.clear(); },
         "Сервер пока недоступен для входа"},
        {"a bad nickname before the files",
         [](PlayRequest& r) {
             r.nick = "ivan";
             r.launch->Exe = "missing.exe";
         },
         CheckNick("ivan", true)},
        {"the program missing", [](PlayRequest& r) { r.launch->Exe = "missing.exe"; },
         "Файлы игры повреждены — запускаю проверку"},
        {"the program a folder",
         [&](PlayRequest& r) {
             std::filesystem::create_directories(f.game() / "folder.exe");
             r.launch->Exe = "folder.exe";
         },
         "Файлы игры повреждены — запускаю проверку"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(clock);
        PlayRequest r = readyRequest(f);
        c.change(r);
        auto result = s.session->play(r);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), c.message);
        // Damaged files are the one refusal that also sends an event; the others must leave the
        // list empty.
        if (c.message.starts_with("Файлы")) {
            EXPECT_EQ(s.kinds(), std::vector<GameEvent::Kind>{GameEvent::Kind::FilesDamaged});
        } else {
            EXPECT_TRUE(s.kinds().empty());
        }
    }
    // Checked once after all cases, since they share the folder: no refusal may have called Wine
    // or started the program.
    EXPECT_FALSE(std::filesystem::exists(f.calls()));
    EXPECT_FALSE(std::filesystem::exists(f.record()));
}

TEST(Play, StartsAWindowsProgramThroughWineAndWatchesItToItsEnd) {
#ifdef _WIN32
    GTEST_SKIP() << kThroughWine;
#else
    FakeGameFolder f;
    f.withWine();
    f.windowsProgram("gta_sa.exe");
    ManualClock clock;
    Session s(clock);
    // The moment the watcher first sees the game, 42 seconds of play pass.
    s.onEach = [&](const GameEvent& e) {
        if (e.kind == GameEvent::Kind::Seen) {
            clock.advance(42s);
        }
    };
    PlayRequest r = readyRequest(f);
    ASSERT_TRUE(s.session->play(r));
    s.session->watch("gta_sa.exe", f.game(), false);

    // Wine shows the Unix root as drive Z:, so /tmp/g/gta_sa.exe becomes Z:\tmp\g\gta_sa.exe. The
    // registry value and the program's own argv0 use this form, while the command given to Wine
    // keeps the Unix path.
    std::string windowsExe = "Z:" + f.game().string() + "/gta_sa.exe";
    std::replace(windowsExe.begin(), windowsExe.end(), '/', '\\');
    std::vector<std::string> recorded = f.recorded();  // the game runs, so every call is written
    std::vector<std::string> calls = f.wineCalls();
    // Two registry writes and then the program. The order matters: both values have to be there
    // before the game starts.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0],
              "call\treg\tadd\tHKCU\\Software\\SAMP\t/v\tPlayerName\t/t\tREG_SZ\t/d\tIvan_Petrov\t/f");
    EXPECT_EQ(calls[1],
              "call\treg\tadd\tHKCU\\Software\\SAMP\t/v\tgta_sa_exe\t/t\tREG_SZ\t/d\t" + windowsExe + "\t/f");
    EXPECT_TRUE(calls[2].starts_with("call\t" + (f.game() / "gta_sa.exe").string() + "\t-c\t-h\t10.0.0.5"))
        << calls[2];

    // The record begins with the working folder and argv0, so the arguments start at index 2.
    std::vector<std::string> want = {"cwd=" + f.game().string(),
                                     "argv0=" + windowsExe,
                                     "arg=-c",
                                     "arg=-h",
                                     "arg=10.0.0.5",
                                     "arg=-p",
                                     "arg=7777",
                                     "arg=-n",
                                     "arg=Ivan_Petrov",
                                     "arg=" + f.game().string(),
                                     "arg={NICK}",
                                     "arg=Ivan_PetrovIvan_Petrov"};
    EXPECT_EQ(recorded, want);

    auto ended = s.waitFor(GameEvent::Kind::Ended);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->seen);
    // Exactly 42, because the manual clock moves only in onEach; the real time the test takes does
    // not count.
    EXPECT_EQ(ended->playSeconds, 42);
    EXPECT_EQ(s.kinds(), (std::vector<GameEvent::Kind>{GameEvent::Kind::Seen, GameEvent::Kind::Ended}));
    EXPECT_NE(testing::readAll(s.log.Path()).find("игра запущена: gta_sa.exe, сервер play.example:7777"),
              std::string::npos);
#endif
}

TEST(Play, TheConfiguredHostStandsInForAnAddressNotYetKnown) {
    FakeGameFolder f;
    f.withWine();
    f.windowsProgram("gta_sa.exe");
    ManualClock clock;
    Session s(clock);
    PlayRequest r = readyRequest(f);
    // With no address, `{ip}` has to fall back to the server's Host, so the expected argument is
    // play.example:7777.
    r.serverIP.clear();
    r.launch->Args = {"{ip}:{port}"};
    r.launch->Nick = "none";
    ASSERT_TRUE(s.session->play(r));
    EXPECT_EQ(f.recorded().at(2), "arg=play.example:7777");
#ifndef _WIN32
    // No registry hand-over was asked for.
    EXPECT_EQ(f.wineCalls().size(), 1u);
#endif
}

TEST(Play, WithoutGtaSaExeOnlyTheNicknameIsWritten) {
#ifdef _WIN32
    GTEST_SKIP() << kThroughWine;
#else
    FakeGameFolder f;
    f.withWine();
    f.windowsProgram("samp.exe");
    ManualClock clock;
    Session s(clock);
    PlayRequest r = readyRequest(f);
    r.launch->Exe = "samp.exe";
    ASSERT_TRUE(s.session->play(r));
    // The record is read first: once the program has written it, Wine's call for the program has
    // been noted too, and the count below is final.
    ASSERT_FALSE(f.recorded().empty());
    auto calls = f.wineCalls();
    // One nickname write and one start. The folder has no gta_sa.exe, so there is no path to store
    // under gta_sa_exe.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].find("PlayerName"), std::string::npos);
    EXPECT_NE(calls[1].find("samp.exe"), std::string::npos);
#endif
}

TEST(Play, WithoutWineAWindowsProgramFailsBeforeAnythingIsWritten) {
#ifdef _WIN32
    GTEST_SKIP() << kThroughWine;
#else
    FakeGameFolder f;
    f.withoutWine();
    f.windowsProgram("gta_sa.exe");
    ManualClock clock;
    Session s(clock);
    auto result = s.session->play(readyRequest(f));
    ASSERT_FALSE(result);
    // The player gets the short message, while the log also names the command that installs Wine.
    EXPECT_EQ(result.error().text(), playmsg::WineMissing);
    std::string log = testing::readAll(s.log.Path());
    EXPECT_NE(log.find("запуск игры не удался: для запуска игры нужен Wine"), std::string::npos) << log;
    EXPECT_NE(log.find("apt install wine"), std::string::npos);
    // No call at all, not even a registry write: the lack of Wine is noticed before the nickname
    // is handed over.
    EXPECT_FALSE(std::filesystem::exists(f.calls()));
    EXPECT_TRUE(s.kinds().empty());
#endif
}

TEST(Play, ARegistryFailureStopsTheStart) {
#ifdef _WIN32
    GTEST_SKIP() << kThroughWine;
#else
    FakeGameFolder f;
    f.withWine();
    f.windowsProgram("gta_sa.exe");
    // This file makes the fake Wine fail its registry command.
    f.dir().write("bin/reg-fails", "");
    ManualClock clock;
    Session s(clock);
    auto result = s.session->play(readyRequest(f));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "Не удалось сохранить ник для игры");
    EXPECT_NE(
        testing::readAll(s.log.Path()).find("не удалось записать ник в реестр: wine reg add PlayerName"),
        std::string::npos);
    // Only the failed nickname write was tried; neither the second value nor the program followed.
    EXPECT_EQ(f.wineCalls().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(f.record()));
#endif
}

TEST(Play, AProgramOfThisSystemStartsDirectlyWithItsExecuteBitSet) {
    FakeGameFolder f;
    f.withoutWine();
    f.nativeProgram("gta_sa.exe");
    ManualClock clock;
    Session s(clock);
    ASSERT_TRUE(s.session->play(readyRequest(f)));
    auto rec = f.recorded();
    ASSERT_GE(rec.size(), 3u);
    EXPECT_EQ(rec[0], "cwd=" + systemForm(f.game()));
    EXPECT_EQ(rec[1], "argv0=" + systemForm(f.game() / "gta_sa.exe"));
    // Wine must not be involved, not even for the nickname.
    EXPECT_FALSE(std::filesystem::exists(f.calls()));
}

TEST(Play, AGameAlreadyRunningIsAdoptedAndNothingIsStarted) {
    FakeGameFolder f;
    f.withWine();
    f.nativeProgram("gta_sa.exe");
    // The game is started here without play(), so the test sets the execute bit itself.
    std::filesystem::permissions(f.game() / "gta_sa.exe", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    f.runUntilEnded();
    ASSERT_TRUE(startDetached(f.game() / "gta_sa.exe", {}, f.game()));
    // Waits for the first game's record before removing it. A record found at the end of the test
    // could then only come from a second start.
    ASSERT_FALSE(f.recorded().empty());
    std::filesystem::remove(f.record());
    ManualClock clock;
    Session s(clock);
    auto result = s.session->play(readyRequest(f));
    ASSERT_FALSE(result);
    // The request says Ready, so this refusal comes from finding the running process and not from
    // the request's state.
    EXPECT_EQ(result.error().text(), "Игра уже запущена");
    ASSERT_TRUE(s.waitFor(GameEvent::Kind::Adopted));
    f.endGame();
    auto ended = s.waitFor(GameEvent::Kind::Ended);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->seen);
    // An adopted game is reported as Adopted in place of Seen, yet its end still counts it as
    // seen.
    EXPECT_EQ(s.kinds(), (std::vector<GameEvent::Kind>{GameEvent::Kind::Adopted, GameEvent::Kind::Ended}));
    EXPECT_FALSE(std::filesystem::exists(f.calls()));
    EXPECT_FALSE(std::filesystem::exists(f.record()));
}

TEST(Watcher, GivesUpOnAGameThatNeverShowsUp) {
    TempDir dir;
    struct Case {
        const char* process;
        int polls;  // the watcher gives up after about this many periods
    };
    for (const Case& c : {Case{"", 5}, Case{"never-started.exe", 45}}) {
        SCOPED_TRACE(c.process);
        SystemClock clock;
        Session s(clock, 5ms);
        auto start = std::chrono::steady_clock::now();
        s.session->watch(c.process, dir.path(), false);
        auto ended = s.waitFor(GameEvent::Kind::Ended);
        ASSERT_TRUE(ended);
        EXPECT_FALSE(ended->seen);
        EXPECT_EQ(ended->playSeconds, 0);
        // Only a lower bound, since a busy machine may take longer: 5 periods of 5 ms make 25 ms,
        // and 45 make 225 ms.
        EXPECT_GE(std::chrono::steady_clock::now() - start, c.polls * 5ms);
    }
}

TEST(Watcher, AStartThatEndsWithAFailureSaysSoAndLogsTheExitCode) {
    struct Case {
        const char* name;
        bool throughWine;
        std::string notice;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"Wine fails", true, std::string(playmsg::WineFailed),
         "wine завершился с кодом 53, игра не запустилась"},
        // The fake game without its settings file ends at once with the code 3.
        {"the game closes at once", false, std::string(playmsg::EndedAtOnce),
         "игра завершилась сразу после запуска с кодом 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        if (c.throughWine) {
            continue;  // kThroughWine
        }
#endif
        FakeGameFolder f;
        f.withWine();
        if (c.throughWine) {
            f.windowsProgram("gta_sa.exe");
            f.dir().write("bin/run-fails", "53");
        } else {
            f.nativeProgram("gta_sa.exe");
            std::filesystem::remove(f.game() / "fakegame.txt");
        }
        // The clock stands still: the failure is seen at once, not after the watcher's patience runs out.
        ManualClock clock;
        Session s(clock);
        auto started = s.session->play(readyRequest(f));
        ASSERT_TRUE(started) << started.error().text();
        EXPECT_EQ(started->throughWine, c.throughWine);
        // Handing over the started process lets the watcher notice its exit and code, which the
        // process list alone cannot tell.
        s.session->watch("gta_sa.exe", f.game(), false, std::move(*started));
        auto ended = s.waitFor(GameEvent::Kind::Ended);
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->problem, c.notice);  // whether a poll caught the game in its moment or not
        // Read after Ended has arrived, so the log line has to be written before the event is
        // sent.
        EXPECT_NE(testing::readAll(s.log.Path()).find(c.logged), std::string::npos);
    }
}

TEST(Watcher, AGameThatNeverShowsUpEndsWithANoticeWhenTheWatcherGivesUp) {
    TempDir dir;
    struct Case {
        const char* process;
        int polls;            // the watcher gives up after this many periods
        std::string problem;  // no process to look for is no failure to report
    };
    const std::vector<Case> cases = {{"", 6, ""},
                                     {"never-started.exe", 45, std::string(playmsg::NeverShowedUp)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.process);
        ManualClock clock;
        Session s(clock, 1ms);
        s.session->watch(c.process, dir.path(), false);
        // One step covers the whole wait in the clock's time, 45 ms for the named process, without
        // the test sleeping that long.
        clock.advance(c.polls * 1ms);
        auto ended = s.waitFor(GameEvent::Kind::Ended);
        ASSERT_TRUE(ended);
        EXPECT_FALSE(ended->seen);
        EXPECT_EQ(ended->problem, c.problem);
        // The log line and the notice go together: both are present for a named process and both
        // are absent for an empty name.
        EXPECT_EQ(
            testing::readAll(s.log.Path()).find("игра не появилась в списке процессов") != std::string::npos,
            !c.problem.empty());
    }
}

TEST(Watcher, EndsAtTheStopSignalWithoutAReport) {
    TempDir dir;
    SystemClock clock;
    Session s(clock, 5ms);
    s.session->watch("never-started.exe", dir.path(), true);
    s.stop.cancel();
    {
        // Joins the watcher as the destructor does, releasing the lock before the threads. Only
        // after the join is an empty event list final; checked earlier, a late report could be
        // missed.
        std::vector<std::jthread> done;
        std::lock_guard lock(s.mu);
        done.swap(s.tasks);
    }
    EXPECT_TRUE(s.kinds().empty());
}

}  // namespace
}  // namespace zarvek
