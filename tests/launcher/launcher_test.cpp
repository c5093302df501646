/*
 * Drives a real launcher against a local site through its public actions and checks the phase, the
 * messages and the files on disk. The usual path is publish, Refresh, Install, then a wait for
 * "ready". After Refresh the tests read the verdict straight from Snapshot, but installing and
 * updating go on in the background and need waitFor or waitPhase. A restart is played by making a
 * second launcher over the same folders once the first is destroyed.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/file.h"
#include "base/path_text.h"
#include "base/text.h"
#include "content/index.h"
#include "launcher_fixture.h"
#include "platform/system_words.h"
#include "support/file_times.h"
#include "support/links.h"

namespace zarvek {
namespace {

using testing::Files;
using testing::LauncherWorld;
using testing::readAll;
using testing::waitFor;
using testing::waitPhase;

// The sizes matter: 11, 7 and 70000 bytes are added up by hand in the tests of the needed bytes
// and of the disk space. Changing a text here changes those sums.
const Files kBuild1 = {
    {"gta_sa.exe", "MZ game 1.0"},
    {"data/main.cfg", "fps=60\n"},
    {"models/car.dff", std::string(70000, 'c')},
};

// Installs kBuild1 through the page's install action and waits for "ready".
void installBuild1(LauncherWorld& w, Launcher& l) {
    // Published before the Refresh, since the launcher can offer "install" only for a manifest it
    // has fetched. A failed ASSERT leaves just this helper, and the calling test carries on.
    w.project.publish("1.0", kBuild1);
    l.Refresh();
    ASSERT_EQ(l.Snapshot().Phase, "install");
    ASSERT_TRUE(l.Install(pathToUtf8(w.gameDir())));
    Snapshot s = waitPhase(l, "ready");
    ASSERT_EQ(s.Phase, "ready");
}

// Players' folders are often Cyrillic: their user name in the data folder's path, their own name for
// the game folder, and files of the build named in Russian. Everything reaches the disk and comes back as
// the same text, across a restart too.
TEST(Launcher, CyrillicGameAndDataFoldersInstallAndAreFoundAgainAfterARestart) {
    LauncherWorld w;
    const std::filesystem::path game = w.dirs / "Игры/ZARVEK Сан-Андреас";
    const std::filesystem::path data = w.dirs / "Пользователи/Иван Петров/AppData/Roaming/ZARVEK";
    Files build = kBuild1;
    build["модели/машина.dff"] = "колёса";
    w.project.publish("1.0", build);
    // Used for both launchers below, so the second one looks in the same data folder as the first.
    auto options = [&](Options& o) { o.DataDir = data; };
    auto l = w.make(options);
    l->Refresh();
    ASSERT_EQ(l->Snapshot().Phase, "install");
    ASSERT_TRUE(l->Install(pathToUtf8(game)));
    Snapshot s = waitPhase(*l, "ready");
    EXPECT_EQ(s.Game.Dir, pathToUtf8(game));
    for (const auto& [path, content] : build) {
        EXPECT_EQ(readAll(game / pathFromUtf8(path)), content) << path;
    }
    // Looks for the path in its JSON form, because a backslash in a Windows path is written
    // doubled inside a JSON string and the plain text would not be found.
    EXPECT_NE(readAll(data / "settings.json").find(json::encode(pathToUtf8(game))), std::string::npos);
    // The first launcher has to be gone before another opens the same data folder; what the second
    // knows can then come only from disk.
    l.reset();

    auto again = w.make(options);
    again->Refresh();
    // No Install is called here: "ready" has to follow from the saved settings and the files
    // already in the game folder.
    Snapshot after = waitPhase(*again, "ready");
    EXPECT_EQ(after.Game.Dir, pathToUtf8(game));
    EXPECT_EQ(after.Game.Installed, "1.0");
}

TEST(Launcher, FirstStartWithoutNetworkIsUnavailableWithTheNoConnectionNotice) {
    LauncherWorld w;
    // Replaces the only configuration address with one on port 1 of this machine, where no test
    // site listens, so the fetch fails without leaving the computer.
    auto l = w.make([](Options& o) { o.ConfigURLs = {"http://127.0.0.1:1/launcher/config.json"}; });
    EXPECT_EQ(l->Snapshot().Phase, "boot");
    l->Refresh();
    Snapshot s = l->Snapshot();
    EXPECT_EQ(s.Phase, "unavailable");
    EXPECT_EQ(s.Notice, "Нет связи с сайтом проекта. Проверьте подключение к интернету.");
    EXPECT_FALSE(s.Online);
    EXPECT_FALSE(s.WhatsNew);  // a first run presents nothing new
    // The data folder is new and the site was not reached, so the name shown cannot have come from
    // a configuration.
    EXPECT_EQ(s.Project, "ZARVEK PROJECT");
}

TEST(Launcher, FirstInstallationGoesFromInstallToReadyWithEverythingSaved) {
    LauncherWorld w;
    auto l = w.make();
    w.project.publish("1.0", kBuild1);
    l->Refresh();
    Snapshot before = l->Snapshot();
    EXPECT_EQ(before.Phase, "install");
    EXPECT_TRUE(before.Fresh);
    EXPECT_EQ(before.NeedFiles, 3);
    // One term for each file of kBuild1: gta_sa.exe, data/main.cfg and models/car.dff. With
    // nothing installed, the whole build is needed.
    EXPECT_EQ(before.NeedBytes, 11 + 7 + 70000);
    EXPECT_TRUE(before.Online);

    ASSERT_TRUE(l->Install(pathToUtf8(w.gameDir())));
    Snapshot s = waitPhase(*l, "ready");
    EXPECT_TRUE(testing::hasToast(s, "Игра установлена. Можно играть!"));
    EXPECT_EQ(s.Game.Installed, "1.0");
    EXPECT_EQ(s.Game.Dir, pathToUtf8(w.gameDir()));
    EXPECT_FALSE(s.Progress);
    for (const auto& [path, content] : kBuild1) {
        EXPECT_EQ(readAll(w.gameDir() / path), content) << path;
    }
    // Compares the saved copy with the published file byte for byte. It must keep its signature,
    // since an offline start relies on this copy.
    EXPECT_EQ(readAll(w.gameDir() / ".zarvek/manifest.json"),
              readAll(w.project.site().root() / "launcher/manifest.json"));
    Index index = LoadIndex(w.gameDir());
    EXPECT_EQ(index.Version, "1.0");
    EXPECT_EQ(index.Files.size(), 3u);
    EXPECT_NE(readAll(w.dataDir() / "settings.json").find(json::encode(pathToUtf8(w.gameDir()))),
              std::string::npos);
    // The cached configuration records the address it came from.
    EXPECT_NE(readAll(w.dataDir() / "config.cache.json").find(w.project.configURL()), std::string::npos);
}

TEST(Launcher, AnUpdateReplacesAddsAndDropsFilesAndKeepsThePlayersOwn) {
    LauncherWorld w;
    auto l = w.make();
    installBuild1(w, *l);
    // This file is in no manifest and no index, so the update has no claim on it.
    w.dirs.write("game/screens/mine.png", "the player's picture");
    // Each file shows one outcome: gta_sa.exe is unchanged, data/main.cfg has new content,
    // data/new.txt is added, and models/car.dff is missing from the list and must be deleted.
    w.project.publish(
        "2.0", {{"gta_sa.exe", "MZ game 1.0"}, {"data/main.cfg", "fps=90\n"}, {"data/new.txt", "new"}});
    l->Refresh();
    // The phase is already "ready" from the first installation, so waiting for the phase alone
    // could return before the update begins. The version makes the condition true only afterwards.
    Snapshot s =
        waitFor(*l, [](const Snapshot& x) { return x.Phase == "ready" && x.Game.Installed == "2.0"; });
    EXPECT_TRUE(testing::hasToast(s, "Игра обновлена до версии 2.0"));
    EXPECT_EQ(readAll(w.gameDir() / "data/main.cfg"), "fps=90\n");
    EXPECT_EQ(readAll(w.gameDir() / "data/new.txt"), "new");
    EXPECT_FALSE(std::filesystem::exists(w.gameDir() / "models/car.dff"));
    EXPECT_EQ(readAll(w.gameDir() / "screens/mine.png"), "the player's picture");
    EXPECT_EQ(LoadIndex(w.gameDir()).Version, "2.0");
}

TEST(Launcher, WithAutomaticUpdatesOffTheCheckStopsInUpdateAndFetchesNothing) {
    LauncherWorld w;
    auto l = w.make();
    installBuild1(w, *l);
    // Set after the installation and before the new build is published, so the Refresh below is
    // the first check that obeys it.
    ASSERT_TRUE(l->Set("auto_update", "0"));
    w.project.publish("2.0", {{"gta_sa.exe", "MZ game 2.0!"},
                              {"data/main.cfg", "fps=90\n"},
                              {"models/car.dff", std::string(70000, 'c')}});
    l->Refresh();
    Snapshot s = waitPhase(*l, "update");
    // Two of the three files differ from the installed build: gta_sa.exe, now 12 bytes, and
    // data/main.cfg with 7. models/car.dff has the same 70000 bytes as before and is not counted.
    EXPECT_EQ(s.NeedFiles, 2);
    EXPECT_EQ(s.NeedBytes, 12 + 7);
    EXPECT_FALSE(s.Fresh);
    // The old content is still in place, which shows that the check changed nothing on disk.
    EXPECT_EQ(readAll(w.gameDir() / "gta_sa.exe"), "MZ game 1.0");
    // The player's install action then fetches it.
    ASSERT_TRUE(l->Install(""));
    // Install was given an empty path, and the update still lands in the folder chosen earlier.
    s = waitFor(*l, [](const Snapshot& x) { return x.Phase == "ready" && x.Game.Installed == "2.0"; });
    EXPECT_EQ(readAll(w.gameDir() / "gta_sa.exe"), "MZ game 2.0!");
}

TEST(Launcher, WithoutNetworkAnInstalledGamePlaysFromItsSavedManifest) {
    LauncherWorld w;
    {
        // The inner scope destroys this launcher before the offline one opens the same data and
        // game folders.
        auto l = w.make();
        installBuild1(w, *l);
    }
    w.project.writeConfig("");  // no longer relevant: the site is unreachable below
    auto offline = w.make([](Options& o) { o.ConfigURLs = {"http://127.0.0.1:1/launcher/config.json"}; });
    offline->Refresh();
    Snapshot s = offline->Snapshot();
    // The saved manifest and the index both say 1.0, which is what lets the game be played without
    // the site. The next test breaks that agreement.
    EXPECT_EQ(s.Phase, "ready");
    EXPECT_EQ(s.Notice, "Нет связи с сайтом — проверить обновления не получилось. Играть можно.");
    EXPECT_EQ(s.Game.Installed, "1.0");
    EXPECT_FALSE(s.Online);
    EXPECT_FALSE(offline->Install(""));  // only the saved copy: nothing to install from
    EXPECT_EQ(offline->Verify().error().text(), "Проверка недоступна: нет связи с сайтом проекта");
}

TEST(Launcher, AnOfflineStartWithAnIndexOfAnotherVersionIsUnavailable) {
    LauncherWorld w;
    {
        auto l = w.make();
        installBuild1(w, *l);
    }
    auto index = readAll(w.gameDir() / ".zarvek/index.json");
    auto pos = index.find("\"1.0\"");
    ASSERT_NE(pos, std::string::npos);
    // Replaces the five characters of "1.0", quotes included, with "0.9". The document stays valid
    // JSON, but its version no longer matches the saved manifest, which still says 1.0.
    index.replace(pos, 5, "\"0.9\"");
    ASSERT_TRUE(writeFileAtomic(w.gameDir() / ".zarvek/index.json", index));
    auto offline = w.make([](Options& o) { o.ConfigURLs = {"http://127.0.0.1:1/launcher/config.json"}; });
    offline->Refresh();
    // Same steps as the offline test above except for the edited index, so the disagreement of
    // versions is what turns "ready" into "unavailable".
    EXPECT_EQ(offline->Snapshot().Phase, "unavailable");
}

// One way to spoil the site and the exact notice the player must get for it. breakIt runs on a
// fresh world before the launcher is made.
struct BrokenSiteCase {
    const char* name;
    std::function<void(LauncherWorld&)> breakIt;
    const char* notice;
};

TEST(Launcher, ABrokenManifestOrConfigurationGivesItsOwnNotice) {
    const BrokenSiteCase cases[] = {
        {"manifest not published", [](LauncherWorld&) {},
         "Сборка игры ещё не опубликована. Загляните позже."},
        {"signed with another key",
         [](LauncherWorld& w) {
             // The signature is well formed but belongs to a key other than the one in the
             // launcher's options, so the document fails on its signature before its contents
             // count.
             auto other = *GeneratePrivateKey();
             Manifest m;
             m.Format = 1;
             m.Version = "1.0";
             m.Launch.Exe = "gta_sa.exe";
             m.Files = {MFile{"gta_sa.exe", 1, sha256Hex("x")}};
             w.project.site().write("launcher/manifest.json", *Sign(other, "manifest", json::encode(m)));
         },
         "Сборка на сайте не прошла проверку подписи. Сообщите администрации проекта."},
        {"a path that climbs out",
         [](LauncherWorld& w) {
             // The edit happens before signing, so the signature is good and the path itself must
             // be refused. Files[0] is data/main.cfg, because the map lists the paths in sorted
             // order.
             w.project.publish("1.0", kBuild1, [](Manifest& m) { m.Files[0].Path = "../outside.txt"; });
         },
         "Сборка на сайте описана с ошибкой. Сообщите администрации проекта."},
        {"configuration behind a browser check",
         [](LauncherWorld& w) {
             w.project.publish("1.0", kBuild1);
             // The build is published as usual, which leaves the configuration as the one
             // obstacle.
             w.project.site().rule("/launcher/config.json", devsite::Rule::htmlPage());
         },
         "Сайт проекта включил проверку браузера (защита от атак) и не отдаёт настройки лаунчеру. Попробуйте "
         "позже."},
        {"manifest address unusable",
         [](LauncherWorld& w) { w.project.writeConfig(R"({"manifest":"ftp://elsewhere/manifest.json"})"); },
         "В настройках на сайте неверно указан адрес сборки."},
        {"manifest server error",
         [](LauncherWorld& w) {
             // Published first, so the answer 500 is told apart from a manifest that does not
             // exist, which has a notice of its own in the first row.
             w.project.publish("1.0", kBuild1);
             w.project.site().rule("/launcher/manifest.json", devsite::Rule::answer(500));
         },
         "Не удалось получить список файлов сборки. Проверьте подключение к интернету."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world for each row keeps the rules and files of one case from reaching the next.
        LauncherWorld w;
        c.breakIt(w);
        auto l = w.make();
        l->Refresh();
        Snapshot s = l->Snapshot();
        EXPECT_EQ(s.Phase, "unavailable");
        EXPECT_EQ(s.Notice, c.notice);
        // From the game folder, "../outside.txt" would land exactly here, beside "game" and
        // "data".
        EXPECT_FALSE(std::filesystem::exists(w.dirs / "outside.txt"));
    }
}

TEST(Launcher, TooLittleDiskSpaceEndsTheJobInErrorBeforeDownloading) {
    LauncherWorld w;
    auto l = w.make();
    // A file far larger than any disk here; its content is never asked for.
    w.project.publish("1.0", kBuild1, [](Manifest& m) {
        // Added to the signed manifest only, so the site has no such file. 1 << 52 bytes is 4096
        // times 1 << 40, which gives the 4096 ТБ expected in the message; the other files are too
        // small to alter that figure.
        m.Files.push_back(MFile{"models/huge.img", std::int64_t(1) << 52, sha256Hex("never fetched")});
    });
    l->Refresh();
    ASSERT_TRUE(l->Install(pathToUtf8(w.gameDir())));
    Snapshot s = waitPhase(*l, "error");
    // Only the start and the end are compared, since the free space in between depends on the
    // machine running the test.
    EXPECT_TRUE(s.Error.starts_with("Недостаточно места на диске: нужно 4096 ТБ, свободно ")) << s.Error;
    EXPECT_TRUE(s.Error.ends_with("Освободите место или выберите другую папку в настройках.")) << s.Error;
    EXPECT_EQ(w.project.site().requestCount("/launcher/game/models/huge.img"), 0u);
    // Cancel leaves the error for the install phase.
    l->Cancel();
    s = l->Snapshot();
    EXPECT_EQ(s.Phase, "install");
    EXPECT_EQ(s.Error, "");
}

TEST(Launcher, TheDiskSpaceTestHoldsAtItsEdge) {
    // What the first installation of kBuild1 needs: every byte of it plus the reserve.
    const std::int64_t need = 11 + 7 + 70000 + Launcher::kDiskReserve;
    // One amount of free space reported to the launcher, and whether the installation must go
    // through with it.
    struct Case {
        const char* name;
        std::int64_t free;
        bool enough;
    };
    // Both sides of the comparison: free space equal to the need is enough, and a single byte less
    // is refused.
    const Case cases[] = {
        {"exactly the need and the reserve", need, true},
        {"one byte less", need - 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherWorld w;
        // The inner function keeps a reference to the row. That holds because the cases outlive
        // each launcher, which is destroyed at the end of its round.
        auto l = w.make([&](Options& o) {
            o.diskFree = [&](const std::filesystem::path&) -> Result<std::int64_t> { return c.free; };
        });
        w.project.publish("1.0", kBuild1);
        l->Refresh();
        ASSERT_TRUE(l->Install(pathToUtf8(w.gameDir())));
        // Accepts either end of the job, so a wrong verdict fails at once in the checks below
        // instead of running into the time limit.
        Snapshot s = waitFor(*l, [](const Snapshot& x) { return x.Phase == "ready" || x.Phase == "error"; });
        if (c.enough) {
            EXPECT_EQ(s.Phase, "ready") << s.Error;
            EXPECT_EQ(readAll(w.gameDir() / "models/car.dff"), kBuild1.at("models/car.dff"));
        } else {
            EXPECT_EQ(s.Phase, "error");
            EXPECT_EQ(s.Error, "Недостаточно места на диске: нужно " + text::HumanBytes(need) +
                                   ", свободно " + text::HumanBytes(c.free) +
                                   ". Освободите место или выберите другую папку в настройках.");
            for (const auto& [path, content] : kBuild1) {
                // Space is tested before the first download, so even the small files must not have
                // been requested.
                EXPECT_EQ(w.project.site().requestCount("/launcher/game/" + path), 0u) << path;
            }
        }
    }
}

TEST(Launcher, AnIndexPathThatDiffersOnlyInTheCaseOfACyrillicLetterIsNotObsolete) {
    // Windows file names ignore letter case in every alphabet: "моды/Файл.txt" of the index and
    // "моды/файл.txt" of the new build are one file there, the one the update has just verified. Taking
    // the index entry for a file the build dropped would delete it.
    LauncherWorld w;
    auto l = w.make();
    w.project.publish("1.0", {{"gta_sa.exe", "MZ"}, {"моды/Файл.txt", "мод"}});
    l->Refresh();
    ASSERT_TRUE(l->Install(pathToUtf8(w.gameDir())));
    waitPhase(*l, "ready");
    // The content is the same "мод" and only the first letter of the name changes case, so apart
    // from the version the two builds differ in nothing but spelling.
    w.project.publish("2.0", {{"gta_sa.exe", "MZ"}, {"моды/файл.txt", "мод"}});
    l->Refresh();
    Snapshot s =
        waitFor(*l, [](const Snapshot& x) { return x.Phase == "ready" && x.Game.Installed == "2.0"; });
    EXPECT_EQ(s.Phase, "ready");
    // Both checks use the spelling of the first build: the file must still be on disk, and the new
    // index must still find it under that name.
    EXPECT_TRUE(std::filesystem::exists(w.gameDir() / pathFromUtf8("моды/Файл.txt")));
    EXPECT_TRUE(LoadIndex(w.gameDir()).Files.contains("моды/Файл.txt"));
}

TEST(Launcher, AFailedSaveOfTheSignedManifestIsLogged) {
    LauncherWorld w;
    auto l = w.make();
    // A folder where the saved manifest belongs: the rename over it fails.
    w.dirs.write("game/.zarvek/manifest.json/in-the-way", "x");
    w.project.publish("1.0", kBuild1);
    l->Refresh();
    ASSERT_TRUE(l->Install(pathToUtf8(w.gameDir())));
    // The installation still reaches "ready": a manifest that could not be saved is reported in
    // the log and does not fail the job.
    waitPhase(*l, "ready");
    auto tail = l->Log().Tail();
    ASSERT_TRUE(tail);
    bool logged = false;
    for (const auto& line : *tail) {
        // Matches only up to the colon, because the reason that follows comes from the system and
        // varies.
        logged = logged || line.find("манифест сборки не сохранён: ") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

TEST(Launcher, EveryPhaseChangeIsLogged) {
    LauncherWorld w;
    auto l = w.make();
    installBuild1(w, *l);
    auto tail = l->Log().Tail();
    ASSERT_TRUE(tail);
    std::vector<std::string> changes;
    bool counted = false;
    for (const auto& line : *tail) {
        // Three files of the build: the count agrees with its noun.
        counted = counted || line.find(" загрузка: 3 файла, ") != std::string::npos;
        // Cuts the line down to the change itself. From " фаза загрузка → игра готова: reason" the
        // leading space goes first, then everything from the first colon on, leaving "фаза
        // загрузка → игра готова". Cutting after the word is found keeps an earlier colon in the
        // line from ending the text too soon.
        if (auto at = line.find(" фаза "); at != std::string::npos) {
            std::string change = line.substr(at + 1);
            changes.push_back(change.substr(0, change.find(':')));
        }
    }
    // The player reads this log: the phases are named in words, not by the page's keys.
    EXPECT_EQ(changes,
              (std::vector<std::string>{"фаза подключение → игра не установлена",
                                        "фаза игра не установлена → проверка файлов",
                                        "фаза проверка файлов → загрузка", "фаза загрузка → игра готова"}));
    EXPECT_TRUE(counted);
}

TEST(Launcher, ActionsAreRefusedWhereTheyCannotRun) {
    LauncherWorld w;
    auto l = w.make();
    // Before the first Refresh there is no manifest, so installing and verifying are both refused
    // for want of a build.
    EXPECT_EQ(l->Install("").error().text(), "Сборка игры сейчас недоступна");
    EXPECT_EQ(l->Verify().error().text(), "Проверка недоступна: нет связи с сайтом проекта");
    w.project.publish("1.0", kBuild1);
    l->Refresh();
    // The same action now gives another reason: the build is known, but no game folder holds it.
    EXPECT_EQ(l->Verify().error().text(), "Игра ещё не установлена");
    // A relative path would depend on the launcher's working directory, so it is refused with an
    // example of a full one.
    EXPECT_EQ(l->Install("relative/folder").error().text(),
              fmt::format("Укажите полный путь к папке, например {}", kSystemWords.exampleGameDir));
    EXPECT_EQ(l->UninstallGame().error().text(), "Игра не установлена");
    EXPECT_EQ(l->OpenGameDir().error().text(), "Игра ещё не установлена");
}

TEST(Launcher, AVerificationOfAnIntactGameSaysSo) {
    LauncherWorld w;
    auto l = w.make();
    installBuild1(w, *l);
    ASSERT_TRUE(l->Verify());
    // The phase is "ready" before the check starts as well, so the message is what proves that it
    // has finished.
    Snapshot s = waitFor(*l, [](const Snapshot& x) {
        return x.Phase == "ready" && testing::hasToast(x, "Проверка завершена: все файлы в порядке");
    });
    // A damaged file is found by a full check and fetched again.
    ASSERT_TRUE(writeFileAtomic(w.gameDir() / "data/main.cfg", "fps=61\n"));
    // The two damages differ in kind. "fps=61\n" keeps the original 7 bytes, so only its content
    // gives it away, while "MZ broken" is 9 bytes instead of 11.
    ASSERT_TRUE(writeFileAtomic(w.gameDir() / "gta_sa.exe", "MZ broken"));
    ASSERT_TRUE(l->Verify());
    // A repair says what it repaired; the build is the one installed, so nothing was updated.
    s = waitFor(*l, [](const Snapshot& x) {
        return x.Phase == "ready" && testing::hasToast(x, "Проверка завершена: восстановили 2 файла");
    });
    EXPECT_FALSE(testing::hasToast(s, "Игра обновлена до версии 1.0"));
    EXPECT_EQ(readAll(w.gameDir() / "data/main.cfg"), "fps=60\n");
    EXPECT_EQ(readAll(w.gameDir() / "gta_sa.exe"), "MZ game 1.0");
}

TEST(Launcher, UninstallingTheGameRemovesItsFilesAndForgetsTheFolder) {
    LauncherWorld w;
    auto l = w.make();
    installBuild1(w, *l);
    // Not part of the build, so it must survive and is not among the three files the message
    // counts.
    w.dirs.write("game/screens/mine.png", "kept");
    ASSERT_TRUE(l->UninstallGame());
    Snapshot s = l->Snapshot();
    EXPECT_TRUE(testing::hasToast(s, "Игра удалена (файлов: 3)"));
    // The folder is forgotten and the files are gone by the time UninstallGame returns; no wait is
    // needed for these checks.
    EXPECT_EQ(s.Game.Dir, "");
    EXPECT_FALSE(std::filesystem::exists(w.gameDir() / "gta_sa.exe"));
    EXPECT_EQ(readAll(w.gameDir() / "screens/mine.png"), "kept");
    // The phase may still be settling in a background task, so it is read only after the tasks
    // have ended.
    l->waitForTasks();
    EXPECT_EQ(l->Snapshot().Phase, "install");
}

TEST(Launcher, ChoosingAFolderWhoseStateFolderIsALinkWritesNothingThroughIt) {
    if (auto why = testing::symlinksUnavailable()) {
        // Some systems do not let the test create links; it is then skipped with the reason
        // instead of failing.
        GTEST_SKIP() << *why;
    }
    LauncherWorld w;
    auto l = w.make();
    w.project.publish("1.0", kBuild1);
    l->Refresh();
    std::filesystem::path outside = w.dirs.path() / "outside";
    std::filesystem::create_directories(outside);
    std::filesystem::create_directories(w.gameDir());
    // The launcher's own state folder inside the game folder now leads to "outside", so a careless
    // write to .zarvek would end up there.
    testing::makeSymlink(outside, w.gameDir() / ".zarvek");
    // A file created and removed there would move the folder's time. Whole seconds: the Windows build's
    // library reads a time back to the second.
    const auto old = std::chrono::floor<std::chrono::seconds>(std::filesystem::file_time_type::clock::now() -
                                                              std::chrono::hours(48));
    // Set two days back, after the folder is complete, so that any entry added or removed from now
    // on changes the time visibly.
    testing::setLastWriteTime(outside, old);

    ASSERT_TRUE(l->SetGameDir(pathToUtf8(w.gameDir())));
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    EXPECT_EQ(std::filesystem::last_write_time(outside), old);
    // The link has been replaced by a real folder of the same name, and the choice of the game
    // folder is accepted.
    EXPECT_FALSE(testing::isSymlink(w.gameDir() / ".zarvek"));
    EXPECT_TRUE(std::filesystem::is_directory(w.gameDir() / ".zarvek"));
    EXPECT_EQ(l->Snapshot().Game.Dir, pathToUtf8(w.gameDir()));
}

}  // namespace
}  // namespace zarvek
