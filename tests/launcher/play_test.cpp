#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <barrier>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "base/path_text.h"
#include "fakesamp/fakesamp.h"
#include "game/game_fixture.h"
#include "launcher/launcher_fixture.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace zarvek {
namespace {

using namespace std::chrono_literals;
using testing::FakeGameFolder;
using testing::LauncherWorld;
using testing::readAll;

class RecordingShell final : public Shell {
  public:
    void Minimize() override { ++minimized; }
    void OpenURL(const std::string&) override {}
    Result<std::string> PickDir(const std::string&, const std::string&) override { return std::string(); }
    void Quit() override { ++quit; }
    void Show() override { ++shown; }
    void Hide() override { ++hidden; }
    std::atomic<int> minimized{0};
    std::atomic<int> quit{0};
    std::atomic<int> shown{0};
    std::atomic<int> hidden{0};
};

// Waits (bounded) until `done` holds; for the shell's calls, which no snapshot shows.
bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 5000 && !done(); ++i) {
        std::this_thread::sleep_for(2ms);
    }
    return done();
}

// The game's program as the website serves it: on Linux a Windows program for the fake wine, in the
// Windows build the fake game itself, which the launcher starts directly.
std::string gameProgram() {
#ifdef _WIN32
    return readAll(pathFromUtf8(ZARVEK_FAKEGAME));
#else
    return "MZ fake game";
#endif
}

// Starts the installed game the way the system runs a Windows program: through the fake wine on Linux.
Status startGame(const FakeGameFolder& wine, const std::filesystem::path& gameDir) {
#ifdef _WIN32
    (void)wine;
    return startDetached(gameDir / "gta_sa.exe", {}, gameDir);
#else
    return startDetached(wine.bin() / "wine", {pathToUtf8(gameDir / "gta_sa.exe")}, gameDir);
#endif
}

// An installed game whose program goes through the fake wine (on Linux), one live server and one to come.
class PlayWorld {
  public:
    explicit PlayWorld(std::string afterLaunch = "stay", std::vector<std::string> history = {}) {
        wine.withWine();
        if (!history.empty()) {
            w.dirs.write("data/settings.json",
                         json::encode(std::map<std::string, std::vector<std::string>>{{"nicks", history}}));
        }
        FakeServerSetup setup;
        setup.hostname = "Zarvek RP";
        server = std::move(*FakeSampServer::start(setup));
        w.project.writeConfig(fmt::format(
            R"({{"project":"ZARVEK PROJECT","servers":[{{"name":"Скоро","host":""}},{{"name":"Main","host":"127.0.0.1","port":{}}}]}})",
            server->port()));
        w.project.publish("1.0", {{"gta_sa.exe", gameProgram()}}, [](Manifest& m) {
            m.Launch.Nick = "registry";
            m.Launch.Args = {"-c", "-h", "{ip}", "-p", "{port}", "-n", "{nick}"};
        });
        l = w.make([&](Options& o) {
            o.Shell = &shell;
            o.clock = &clock;
            o.PollEvery = 10ms;
            o.QueryTiming = {300ms, 2s, 3s};
            o.UserFilesDir = w.dirs / "user";
#ifdef _WIN32
            // A key of this world's own: the user's SA-MP key is shared by every test running at once.
            o.SAMPRegistry = samp;
#endif
        });
        l->Refresh();
        EXPECT_TRUE(l->Install(pathToUtf8(w.gameDir())));
        testing::waitPhase(*l, "ready");
        // The game runs until the test ends it: the watcher sees it and a second start is refused while it
        // runs, however slow the machine.
        w.dirs.write("game/fakegame.txt", pathToUtf8(record()) + "\n120000\n" + pathToUtf8(endFile()) + "\n");
        EXPECT_TRUE(l->Set("nick", "Ivan_Petrov"));
        EXPECT_TRUE(l->Set("after_launch", afterLaunch));
    }

    std::filesystem::path record() const {
        return w.dirs / "record.txt";
    }
    std::filesystem::path endFile() const {
        return w.dirs / "end-game";
    }
    // Ends the game once the watcher has seen it run: a game gone before the first look would be one that
    // never showed up, which the watcher waits far longer for.
    void endGame() {
        waitSeen();
        ended_ = timesSeen();
        w.dirs.write("end-game", "");
    }
    // Waits until the watcher has seen a game not ended yet; a bound of 30 s, the log line ends it.
    void waitSeen() const {
        for (int i = 0; i < 3000 && timesSeen() <= ended_; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::size_t timesSeen() const {
        const std::string log = readAll(l->Log().Path());
        std::size_t n = 0;
        for (std::size_t at = log.find(kSeen); at != std::string::npos; at = log.find(kSeen, at + 1)) {
            ++n;
        }
        return n;
    }
    // The next game runs until it is ended in its turn.
    void nextGame() const {
        std::filesystem::remove(endFile());
    }
    static constexpr std::string_view kSeen = "игра появилась в списке процессов";
    std::size_t ended_ = 0;  // games seen and ended so far
    ~PlayWorld() {
        w.dirs.write("end-game", "");
        l.reset();
#ifdef _WIN32
        (void)Registry(pathFromUtf8("Software\\ZarvekTests")).remove(pathToUtf8(w.dirs.path().filename()));
#endif
    }

    FakeGameFolder wine;
    LauncherWorld w;
#ifdef _WIN32
    // Below HKEY_CURRENT_USER, named by the world's own temporary folder.
    Registry samp{pathFromUtf8("Software\\ZarvekTests\\" + pathToUtf8(w.dirs.path().filename()))};
#endif
    ManualClock clock;
    RecordingShell shell;
    std::unique_ptr<FakeSampServer> server;
    std::unique_ptr<Launcher> l;
};

TEST(LauncherPlay, StartsTheGameOnTheSelectedServerAndCountsTheLaunch) {
    PlayWorld p;
    // Before any info reply the configured host stands for the address; after one, its address.
    ASSERT_TRUE(p.l->Play());
    Snapshot s = p.l->Snapshot();
    EXPECT_EQ(s.Phase, "running");
    EXPECT_EQ(s.Stats.Launches, 1);
    EXPECT_EQ(s.Nicks, std::vector<std::string>{"Ivan_Petrov"});
    std::vector<std::string> rec = FakeGameFolder::lines(p.record());
    ASSERT_GE(rec.size(), 9u);
    EXPECT_EQ(rec[0], "cwd=" + pathToUtf8(p.w.gameDir()));
    EXPECT_EQ(rec[4], "arg=127.0.0.1");
    EXPECT_EQ(rec[6], "arg=" + std::to_string(p.server->port()));
    EXPECT_EQ(rec[8], "arg=Ivan_Petrov");
#ifdef _WIN32
    // The SA-MP key, in the store the launcher was given.
    auto key = p.samp.open("Software\\SAMP");
    ASSERT_TRUE(key) << key.error().text();
    EXPECT_EQ(key->text("PlayerName"), "Ivan_Petrov");
    EXPECT_EQ(key->text("gta_sa_exe"), pathToUtf8((p.w.gameDir() / "gta_sa.exe").make_preferred()));
#else
    auto calls = p.wine.wineCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_NE(calls[0].find("PlayerName\t/t\tREG_SZ\t/d\tIvan_Petrov\t/f"), std::string::npos);
    EXPECT_NE(calls[1].find("gta_sa_exe"), std::string::npos);
#endif

    EXPECT_EQ(p.l->Play().error().text(), "Игра уже запущена");
    // The game ends; the watcher puts the launcher back.
    p.endGame();
    s = testing::waitPhase(*p.l, "ready");
    std::string saved = readAll(p.w.dataDir() / "settings.json");
    EXPECT_NE(saved.find("\"launches\": 1"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"server\": \"127.0.0.1:" + std::to_string(p.server->port()) + "\""),
              std::string::npos);
    EXPECT_EQ(p.shell.minimized.load(), 0);
    EXPECT_EQ(p.shell.quit.load(), 0);
}

TEST(LauncherPlay, TheNicknameHistoryPutsTheLatestFirstAndKeepsSix) {
    {
        PlayWorld p("stay", {"Boris_B", "Ivan_Petrov", "Clara_C"});
        ASSERT_TRUE(p.l->Play());
        EXPECT_EQ(p.l->Snapshot().Nicks, (std::vector<std::string>{"Ivan_Petrov", "Boris_B", "Clara_C"}));
        p.endGame();
        testing::waitPhase(*p.l, "ready");
    }
    {
        PlayWorld p("stay", {"A_One", "B_Two", "C_Three", "D_Four", "E_Five", "F_Six"});
        ASSERT_TRUE(p.l->Play());
        EXPECT_EQ(p.l->Snapshot().Nicks,
                  (std::vector<std::string>{"Ivan_Petrov", "A_One", "B_Two", "C_Three", "D_Four", "E_Five"}));
        EXPECT_EQ(p.l->Snapshot().Stats.Launches, 1);
        p.endGame();
        testing::waitPhase(*p.l, "ready");
    }
}

TEST(LauncherPlay, AnAdoptedGameCountsItsPlayTimeButNoLaunch) {
    PlayWorld p;
    ASSERT_TRUE(startGame(p.wine, p.w.gameDir()));
    ASSERT_FALSE(FakeGameFolder::lines(p.record()).empty());
    EXPECT_EQ(p.l->Play().error().text(), "Игра уже запущена");
    EXPECT_EQ(p.l->Snapshot().Phase, "running");
    p.clock.advance(75s);
    p.w.dirs.write("end-game", "");  // an adopted game is known to run: no first look to wait for
    Snapshot s = testing::waitPhase(*p.l, "ready");
    EXPECT_EQ(s.Stats.PlaySeconds, 75);
    EXPECT_EQ(s.Stats.Launches, 0);
}

TEST(LauncherPlay, AfterLaunchMinimizesThenShowsTheWindowAgainOrCloses) {
    {
        PlayWorld p("minimize");
        ASSERT_TRUE(p.l->Play());
        EXPECT_EQ(p.shell.minimized.load(), 1);
        p.endGame();
        testing::waitPhase(*p.l, "ready");
        for (int i = 0; i < 500 && p.shell.shown.load() == 0; ++i) {
            std::this_thread::sleep_for(2ms);
        }
        EXPECT_EQ(p.shell.shown.load(), 1);
    }
}

TEST(LauncherPlay, CloseHidesTheWindowWhileTheGameRunsAndQuitsWithThePlayTimeSaved) {
    PlayWorld p("close");
    EXPECT_TRUE(p.l->Set("nick", "ivan"));
    EXPECT_FALSE(p.l->Play());  // a refused start never closes
    ASSERT_TRUE(p.l->Set("nick", "Ivan_Petrov"));
    ASSERT_TRUE(p.l->Play());
    p.waitSeen();
    EXPECT_TRUE(eventually([&] { return p.shell.hidden.load() == 1; }));
    EXPECT_EQ(p.shell.quit.load(), 0);  // the game has not ended: nothing quits before its end
    p.clock.advance(75s);
    p.endGame();
    ASSERT_TRUE(eventually([&] { return p.shell.quit.load() == 1; }));
    std::string saved = readAll(p.w.dataDir() / "settings.json");
    EXPECT_NE(saved.find("\"play_seconds\": 75"), std::string::npos) << saved;
    EXPECT_EQ(p.l->Snapshot().Phase, "ready");
    EXPECT_EQ(p.shell.minimized.load(), 0);
}

TEST(LauncherPlay, TwoStartsAtOnceStartTheGameOnce) {
    PlayWorld p;
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        p.nextGame();
        std::barrier both(2);
        std::array<Status, 2> results;
        {
            std::array<std::jthread, 2> callers;
            for (std::size_t i = 0; i < callers.size(); ++i) {
                callers[i] = std::jthread([&, i] {
                    both.arrive_and_wait();
                    results[i] = p.l->Play();
                });
            }
        }
        ASSERT_NE(bool(results[0]), bool(results[1]));
        const Status& refused = results[0] ? results[1] : results[0];
        EXPECT_EQ(refused.error().text(), "Игра уже запущена");
        p.endGame();
        EXPECT_EQ(testing::waitPhase(*p.l, "ready").Stats.Launches, round + 1);
    }
#ifndef _WIN32
    // Every start of the game went through the fake wine once.
    std::size_t starts = 0;
    for (const std::string& call : p.wine.wineCalls()) {
        starts += call.find("gta_sa.exe\t-c") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(starts, std::size_t(kRounds));
#endif
}

#ifndef _WIN32
TEST(LauncherPlay, WhileWinePreparesTheGameTheDockSaysItIsStarting) {
    PlayWorld p;
    p.wine.dir().write("bin/run-waits", "");  // Wine sets up its prefix until the file goes
    ASSERT_TRUE(p.l->Play());
    Snapshot s = p.l->Snapshot();
    EXPECT_EQ(s.Phase, "running");
    EXPECT_TRUE(s.Game.Starting);
    std::filesystem::remove(p.wine.bin() / "run-waits");
    s = testing::waitFor(*p.l, [](const Snapshot& x) { return !x.Game.Starting; });
    EXPECT_EQ(s.Phase, "running");
    p.endGame();
    s = testing::waitPhase(*p.l, "ready");
    EXPECT_FALSE(s.Game.Starting);
}

TEST(LauncherPlay, AStartThatFailsLeavesANoticeAndKeepsTheWindowOpen) {
    PlayWorld p("close");
    p.wine.dir().write("bin/run-fails", "53");
    ASSERT_TRUE(p.l->Play());
    Snapshot s = testing::waitFor(*p.l, [](const Snapshot& x) {
        return testing::hasToast(x, playmsg::WineFailed) && x.Phase == "ready";
    });
    EXPECT_FALSE(s.Game.Starting);
    EXPECT_EQ(s.Stats.PlaySeconds, 0);
    p.l->waitForTasks();  // the launcher has done all it does after the game
    EXPECT_EQ(p.shell.quit.load(), 0);
    EXPECT_EQ(p.shell.hidden.load(), 0);
    EXPECT_NE(readAll(p.l->Log().Path()).find("wine завершился с кодом 53, игра не запустилась"),
              std::string::npos);
}
#endif

TEST(LauncherPlay, AMissingProgramStartsACheckOfTheFolder) {
    PlayWorld p;
    std::filesystem::remove(p.w.gameDir() / "gta_sa.exe");
    auto r = p.l->Play();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Файлы игры повреждены — запускаю проверку");
    // The refresh finds the file missing and the automatic check puts it back.
    testing::waitFor(*p.l,
                     [&](const Snapshot&) { return std::filesystem::exists(p.w.gameDir() / "gta_sa.exe"); });
    EXPECT_EQ(testing::waitPhase(*p.l, "ready").Stats.Launches, 0);
}

TEST(LauncherGameSettings, NothingIsWrittenWhileTheGameRuns) {
    PlayWorld p;
    ASSERT_TRUE(p.l->Play());
    auto refused = p.l->SetGameSetting("fpslimit", "60");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Сначала закройте игру — иначе она вернёт прежние настройки");
    EXPECT_EQ(p.l->GameSettings()->FPSLimit, 50);
    EXPECT_FALSE(std::filesystem::exists(p.w.dirs / "user/SAMP/sa-mp.cfg"));
    p.endGame();
    testing::waitPhase(*p.l, "ready");
    auto changed = p.l->SetGameSetting("fpslimit", "60");
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->FPSLimit, 60);
}

TEST(LauncherServers, TheQueryPassFillsTheRowsAndDetailsAnswerByKey) {
    PlayWorld p;
    Snapshot before = p.l->Snapshot();
    ASSERT_EQ(before.Servers.size(), 2u);
    p.l->Start();
    Snapshot s = testing::waitFor(
        *p.l, [](const Snapshot& x) { return x.Servers.size() == 2 && x.Servers[1].Checked; });
    EXPECT_TRUE(s.Servers[1].Up);
    EXPECT_EQ(s.Servers[1].Hostname, "Zarvek RP");
    EXPECT_TRUE(s.Servers[1].Selected);
    EXPECT_TRUE(s.Servers[0].Soon);
    EXPECT_FALSE(s.Servers[0].Checked);

    auto d = p.l->ServerDetails(s.Servers[1].Key);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->Up);
    EXPECT_EQ(d->Name, "Main");
    for (const char* key : {"soon-0", ":0", "127.0.0.1:1", ""}) {
        auto none = p.l->ServerDetails(key);
        ASSERT_FALSE(none) << key;
        EXPECT_EQ(none.error().text(), "Сервер не найден");
    }

    // The server stops answering: the next pass shows it down but checked.
    FakeServerSetup silent;
    silent.silent = true;
    p.server->setSetup(silent);
    p.l->Refresh();  // a successful configuration fetch starts a pass of its own
    s = testing::waitFor(*p.l, [](const Snapshot& x) { return x.Servers.size() == 2 && !x.Servers[1].Up; });
    EXPECT_TRUE(s.Servers[1].Checked);
    EXPECT_EQ(s.Servers[1].Online, 0);
    p.l->Stop();
}

TEST(LauncherGameSettings, AFailedWriteKeepsItsCauseForTheLog) {
    LauncherWorld w;
    EXPECT_EQ(w.make()->GameSettings().error().text(), "Папка «Документы» не найдена");
    auto l = w.make([&](Options& o) { o.UserFilesDir = w.dirs / "user"; });
    auto view = l->SetGameSetting("fpslimit", "120");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->FPSLimit, 90);
    EXPECT_TRUE(view->Exists);
    auto failed = l->SetGameSetting("volume", "3");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "Не удалось сохранить настройку игры");
    EXPECT_EQ(l->GameSettings()->FPSLimit, 90);
    EXPECT_NE(readAll(l->Log().Path()).find("настройка игры volume не сохранена: неизвестная настройка игры"),
              std::string::npos);
}

}  // namespace
}  // namespace zarvek
