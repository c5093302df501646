#include <gtest/gtest.h>

#include <thread>

#include "base/json.h"
#include "base/path_text.h"
#include "content/index.h"
#include "launcher_fixture.h"

namespace zarvek {
namespace {

using devsite::Rule;
using testing::Files;
using testing::LauncherWorld;
using testing::readAll;
using testing::waitFor;
using testing::waitPhase;

// Large enough that stalls at 100000, 200000 or 300000 bytes all fall inside the file, leaving a
// partial download to resume.
const std::string kBig(600000, 'b');

Files bigBuild() {
    return {{"gta_sa.exe", "MZ game"}, {"models/gta3.img", kBig}};
}

// Publishes the big build and starts installing it, with the big file's answer stalled by `rule` on the site.
void installStalled(LauncherWorld& w, Launcher& l, Rule rule) {
    w.project.publish("1.0", bigBuild());
    w.project.site().rule("/launcher/game/models/gta3.img", std::move(rule));
    l.Refresh();
    ASSERT_TRUE(l.Install(pathToUtf8(w.gameDir())));
    ASSERT_TRUE(w.project.site().waitStalled(1, std::chrono::seconds(10)));
}

std::string lastRange(const testing::TestSite& site, std::string_view path) {
    std::string range;
    for (const auto& r : site.requests()) {
        if (r.path == path) {
            // Each match overwrites the previous one, so the header of the latest request remains;
            // a path never requested gives an empty string.
            range = r.header("Range");
        }
    }
    return range;
}

std::int64_t partialBytes(const std::filesystem::path& gameDir) {
    std::int64_t bytes = 0;
    std::error_code ec;
    // The error_code overload turns a missing tmp folder into an ec value instead of an exception,
    // and the sum is then 0.
    for (auto it = std::filesystem::directory_iterator(gameDir / ".zarvek/tmp", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        bytes += static_cast<std::int64_t>(it->file_size());
    }
    return bytes;
}

TEST(Jobs, PauseKeepsTheProgressAndResumeContinuesFromThePartialFile) {
    LauncherWorld w;
    auto l = w.make();
    // only(1) limits the stall to the first request, so the request made after Resume is served in
    // full.
    ASSERT_NO_FATAL_FAILURE(installStalled(w, *l, Rule::stall(200000).only(1)));
    // The stall begins before the launcher has necessarily counted the received bytes, so the test
    // also waits for the progress to reach them.
    waitFor(*l, [](const Snapshot& s) {
        return s.Phase == "downloading" && s.Progress && s.Progress->BytesDone >= 200000;
    });
    l->Pause();
    Snapshot paused = waitPhase(*l, "paused");
    ASSERT_TRUE(paused.Progress);
    // Nothing arrives while paused, so the speed drops to 0 and the ETA to -1, while the stage and
    // byte count stay.
    EXPECT_EQ(paused.Progress->Speed, 0);
    EXPECT_EQ(paused.Progress->ETA, -1);
    EXPECT_EQ(paused.Progress->Stage, "download");
    EXPECT_GE(partialBytes(w.gameDir()), 200000);
    // The progress stays while paused.
    EXPECT_EQ(l->Snapshot().Progress->BytesDone, paused.Progress->BytesDone);

    w.project.site().release();
    l->Resume();
    Snapshot s = waitPhase(*l, "ready");
    EXPECT_TRUE(testing::hasToast(s, "Игра установлена. Можно играть!"));
    EXPECT_EQ(readAll(w.gameDir() / "models/gta3.img"), kBig);
    // The prefix accepts every offset from 200000 to 299999, such as "bytes=200000-"; a download
    // begun again from byte 0 fails it.
    EXPECT_TRUE(lastRange(w.project.site(), "/launcher/game/models/gta3.img").starts_with("bytes=2"))
        << "resumed";
}

TEST(Jobs, CancelReturnsToInstallAndDropsTheProgress) {
    LauncherWorld w;
    auto l = w.make();
    // Without only(1) a repeated request stalls as well, so the download cannot finish before
    // Cancel acts.
    ASSERT_NO_FATAL_FAILURE(installStalled(w, *l, Rule::stall(100000)));
    l->Cancel();
    Snapshot s = waitPhase(*l, "install");
    EXPECT_FALSE(s.Progress);
    EXPECT_TRUE(s.Fresh);
    w.project.site().release();
}

TEST(Jobs, StoppingDuringAnUpdateEndsPausedAndTheNextStartContinuesIt) {
    LauncherWorld w;
    {
        auto l = w.make();
        w.project.publish("1.0", {{"gta_sa.exe", "MZ game"}});
        l->Refresh();
        ASSERT_TRUE(l->Install(pathToUtf8(w.gameDir())));
        waitPhase(*l, "ready");

        w.project.publish("2.0", bigBuild());
        w.project.site().rule("/launcher/game/models/gta3.img", Rule::stall(300000).only(1));
        l->Refresh();  // automatic update of an installed game
        ASSERT_TRUE(w.project.site().waitStalled(1, std::chrono::seconds(10)));
        waitFor(*l, [](const Snapshot& s) { return s.Progress && s.Progress->BytesDone >= 300000; });
        l->Stop();
        l->Stop();  // twice is harmless
        EXPECT_EQ(waitPhase(*l, "paused").Phase, "paused");
        w.project.site().release();
    }
    EXPECT_GE(partialBytes(w.gameDir()), 300000);
    auto again = w.make();
    again->Refresh();
    Snapshot s =
        waitFor(*again, [](const Snapshot& x) { return x.Phase == "ready" && x.Game.Installed == "2.0"; });
    EXPECT_TRUE(testing::hasToast(s, "Игра обновлена до версии 2.0"));
    EXPECT_EQ(readAll(w.gameDir() / "models/gta3.img"), kBig);
    EXPECT_TRUE(lastRange(w.project.site(), "/launcher/game/models/gta3.img").starts_with("bytes=3"));
}

TEST(Jobs, AnInterruptedFirstInstallationWaitsForThePlayer) {
    LauncherWorld w;
    {
        auto l = w.make();
        ASSERT_NO_FATAL_FAILURE(installStalled(w, *l, Rule::stall(100000).only(1)));
        // The small file is in place before the launcher closes; only the big one is left.
        waitFor(*l, [](const Snapshot& x) { return x.Progress && x.Progress->FilesDone >= 1; });
        l->Stop();
        waitPhase(*l, "paused");
        w.project.site().release();
    }
    auto again = w.make();
    again->Refresh();
    Snapshot s = waitPhase(*again, "install");
    EXPECT_EQ(s.NeedFiles, 1);
    // The need counts whole files: all 600000 bytes are reported although about 100000 of them are
    // already in the partial file.
    EXPECT_EQ(s.NeedBytes, static_cast<std::int64_t>(kBig.size()));
    // An empty folder argument keeps the folder chosen before, which the second launcher knows
    // from the saved settings.
    ASSERT_TRUE(again->Install(""));
    waitPhase(*again, "ready");
}

TEST(Jobs, AFirstInstallationShowsTheWholeGameInItsProgress) {
    LauncherWorld w;
    auto l = w.make();
    // The small file is already in place; only the big one is fetched.
    w.dirs.write("game/gta_sa.exe", "MZ game");
    ASSERT_NO_FATAL_FAILURE(installStalled(w, *l, Rule::stall(1000).only(1)));
    Snapshot s = waitFor(*l, [](const Snapshot& x) { return x.Phase == "downloading" && x.Progress; });
    ASSERT_TRUE(s.Progress);
    // The total covers files already in place: 600000 bytes of the big file plus 7 of "MZ game"
    // make 600007.
    EXPECT_EQ(s.Progress->BytesTotal, static_cast<std::int64_t>(kBig.size() + 7));
    EXPECT_EQ(s.Progress->FilesTotal, 2);
    // The file found on disk counts as done from the start, so at least one file and its 7 bytes
    // are included.
    EXPECT_GE(s.Progress->FilesDone, 1);
    EXPECT_GE(s.Progress->BytesDone, 7);
    w.project.site().release();
    waitPhase(*l, "ready");
}

// A connection cut in the middle of the big file: while the engine waits for its next attempt, the state
// document says so, with no speed and no time left; a pause forgets the wait.
TEST(Jobs, AWaitForTheConnectionShowsInTheStateDocument) {
    LauncherWorld w;
    // The wait (the base times one, at most the engine's 30 s) outlasts the test.
    auto l = w.make([](Options& o) { o.Backoff = std::chrono::hours(1); });
    w.project.publish("1.0", bigBuild());
    w.project.site().rule("/launcher/game/models/gta3.img", Rule::cut(200000).only(1));
    // One worker: data another worker still receives would end the wait's notice at once.
    ASSERT_TRUE(l->Set("threads", "1"));
    l->Refresh();
    ASSERT_TRUE(l->Install(pathToUtf8(w.gameDir())));
    Snapshot s = waitFor(*l, [](const Snapshot& x) { return x.Progress && x.Progress->Retry != 0; });
    ASSERT_TRUE(s.Progress);
    EXPECT_EQ(s.Phase, "downloading");
    EXPECT_EQ(s.Progress->Retry, 1);
    EXPECT_EQ(s.Progress->Retries, 5);
    EXPECT_GT(s.Progress->RetryInMs, 0);
    EXPECT_LE(s.Progress->RetryInMs, 30000);
    EXPECT_GE(s.Progress->OfflineMs, 0);
    EXPECT_EQ(s.Progress->Speed, 0);
    EXPECT_EQ(s.Progress->ETA, -1);
    std::string doc = json::encode(s);
    EXPECT_NE(doc.find("\"retry\":1,\"retries\":5,\"retry_in_ms\":"), std::string::npos) << doc;

    l->Pause();
    s = waitPhase(*l, "paused");
    ASSERT_TRUE(s.Progress);
    EXPECT_EQ(s.Progress->Retry, 0);
    EXPECT_EQ(s.Progress->RetryInMs, 0);
    EXPECT_EQ(json::encode(s).find("\"retry\":1"), std::string::npos);
}

// Retries spent on a failing server end in a sentence for the player; the file and the server's answer are
// in the log. A file the server does not have keeps its own text.
TEST(Jobs, SpentRetriesEndInASentenceForThePlayerWithTheFileInTheLogOnly) {
    struct Case {
        const char* name;
        Rule rule;
        std::string error;
    };
    const std::string lost =
        "Загрузка остановилась: сервер ответил кодом 503. Скачанное сохранено — загрузка продолжится с того "
        "же места. Проверьте подключение к интернету и нажмите «Повторить».";
    std::vector<Case> cases = {
        {"server failing", Rule::answer(503), lost},
        {"file missing", Rule::answer(404), "models/gta3.img: файла нет на сервере (ответ 404)"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherWorld w;
        auto l = w.make([](Options& o) { o.Backoff = std::chrono::milliseconds(1); });
        w.project.publish("1.0", bigBuild());
        w.project.site().rule("/launcher/game/models/gta3.img", c.rule);
        l->Refresh();
        ASSERT_TRUE(l->Install(pathToUtf8(w.gameDir())));
        Snapshot s = waitPhase(*l, "error");
        EXPECT_EQ(s.Error, c.error);
        EXPECT_EQ(s.Error.find("gta3.img") == std::string::npos, c.error == lost);
        auto tail = l->Log().Tail();
        ASSERT_TRUE(tail);
        bool logged = false;
        for (const auto& line : *tail) {
            logged = logged ||
                     line.find(
                         "ошибка установки: не удалось скачать models/gta3.img: сервер ответил "
                         "кодом 503") != std::string::npos ||
                     line.find("ошибка установки: models/gta3.img: файла нет") != std::string::npos;
        }
        EXPECT_TRUE(logged);
    }
}

TEST(Refresh, TwoRefreshesAtOnceRunOnce) {
    LauncherWorld w;
    auto l = w.make();
    w.project.publish("1.0", bigBuild());
    w.project.site().rule("/launcher/config.json", Rule::noAnswer().only(1));
    std::thread first([&] { l->Refresh(); });
    // Once the request is held, the first refresh is certainly under way, and the call below
    // really overlaps it.
    ASSERT_TRUE(w.project.site().waitStalled(1, std::chrono::seconds(10)));
    l->Refresh();  // returns at once while the first one waits for the site
    EXPECT_EQ(w.project.site().requestCount("/launcher/config.json"), 1u);
    w.project.site().release();
    first.join();
    EXPECT_EQ(l->Snapshot().Phase, "install");
    // Still one request: the held answer completed the first refresh, and the second call did not
    // queue another run.
    EXPECT_EQ(w.project.site().requestCount("/launcher/config.json"), 1u);
}

TEST(Refresh, DuringADownloadItRefreshesTheConfigurationButLeavesTheJobAlone) {
    LauncherWorld w;
    auto l = w.make();
    ASSERT_NO_FATAL_FAILURE(installStalled(w, *l, Rule::stall(1000).only(1)));
    w.project.writeConfig(R"({"project":"NEW NAME"})");
    // Taken before the refresh, so equal counts afterwards show that the manifest was not fetched
    // again during the job.
    std::size_t manifestFetches = w.project.site().requestCount("/launcher/manifest.json");
    l->Refresh();
    Snapshot s = l->Snapshot();
    EXPECT_EQ(s.Project, "NEW NAME");
    EXPECT_EQ(s.Phase, "downloading");
    EXPECT_EQ(w.project.site().requestCount("/launcher/manifest.json"), manifestFetches);
    w.project.site().release();
    waitPhase(*l, "ready");
}

TEST(Refresh, AReadyGameWithAnUnchangedManifestIsNotCheckedAgain) {
    LauncherWorld w;
    auto l = w.make();
    w.project.publish("1.0", bigBuild());
    l->Refresh();
    ASSERT_TRUE(l->Install(pathToUtf8(w.gameDir())));
    waitPhase(*l, "ready");
    auto indexTime = std::filesystem::last_write_time(w.gameDir() / ".zarvek/index.json");
    l->Refresh();
    EXPECT_EQ(l->Snapshot().Phase, "ready");
    l->waitForTasks();
    EXPECT_EQ(std::filesystem::last_write_time(w.gameDir() / ".zarvek/index.json"), indexTime);
}

TEST(Refresh, ChoosingAnotherFolderChecksIt) {
    LauncherWorld w;
    auto l = w.make();
    w.project.publish("1.0", bigBuild());
    l->Refresh();
    ASSERT_TRUE(l->Install(pathToUtf8(w.gameDir())));
    waitPhase(*l, "ready");
    ASSERT_TRUE(l->SetGameDir(pathToUtf8(w.dirs / "elsewhere")));
    l->waitForTasks();
    Snapshot s = waitPhase(*l, "install");
    EXPECT_EQ(s.Game.Dir, pathToUtf8(w.dirs / "elsewhere"));
    EXPECT_EQ(s.NeedFiles, 2);
}

TEST(Jobs, NoJobStartsAfterStop) {
    LauncherWorld w;
    auto l = w.make();
    w.project.publish("1.0", bigBuild());
    l->Refresh();
    ASSERT_TRUE(l->Install(pathToUtf8(w.gameDir())));
    waitPhase(*l, "ready");
    l->Stop();
    // Nothing would cancel a job started now: it is refused, whoever asks.
    EXPECT_TRUE(l->Verify());
    l->Refresh();
    EXPECT_EQ(l->Snapshot().Phase, "ready");
    l->waitForTasks();
    EXPECT_EQ(l->Snapshot().Phase, "ready");
}

TEST(Loops, StartRefreshesAtOnceAndStopEndsEveryTask) {
    LauncherWorld w;
    ManualClock clock;  // the refresh loop's periods pass only when the test moves it
    constexpr Duration kPeriod = std::chrono::seconds(300);
    auto l = w.make([&](Options& o) {
        o.clock = &clock;
        o.ClockPoll = std::chrono::milliseconds(1);
        o.RefreshEvery = kPeriod;
        o.QueryEvery = std::chrono::milliseconds(5);
    });
    auto refreshes = [&] { return w.project.site().requestCount("/launcher/config.json"); };
    w.project.publish("1.0", bigBuild());
    l->Start();
    waitPhase(*l, "install");
    EXPECT_EQ(refreshes(), 1u);
    // Ticks keep refreshing while idle: a period passed brings a refresh. The clock is moved until one comes,
    // since the loop may not have taken the time of its first tick yet when the phase shows.
    for (int tick = 0; tick < 2; ++tick) {
        SCOPED_TRACE(tick);
        const std::size_t before = refreshes();
        waitFor(*l, [&](const Snapshot&) {
            if (refreshes() > before) {
                return true;
            }
            clock.advance(kPeriod);
            return false;
        });
    }
    l->Stop();
    // Returns only when every task has ended, the refresh and query loops too; one that went on past the
    // stop signal would keep it waiting until the world's time limit fails the test.
    l->waitForTasks();
    const std::size_t after = refreshes();
    // Periods that pass now find no loop to refresh; the launcher's own end joins whatever it still ran.
    clock.advance(10 * kPeriod);
    l.reset();
    EXPECT_EQ(refreshes(), after);
}

}  // namespace
}  // namespace zarvek
