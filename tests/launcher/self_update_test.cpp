/*
 * Tests how the launcher replaces its own executable, from comparing versions to removing itself.
 * Most tests publish a signed launcher.json and a build on the world's site, call Refresh to get
 * the offer and then ApplyUpdate, which works in the background. They therefore wait for a
 * snapshot, a Quit call or the end of the tasks before looking at the files. The running build
 * sits in the world's bin folder, with .new and .old beside it during a swap, and settings.json
 * carries the skip_update mark from one launcher to the next.
 */
#include <gtest/gtest.h>

#include "base/file.h"
#include "content/defaults.h"
#include "fake_build.h"
#include "launcher_fixture.h"
#include "support/executable.h"

namespace zarvek {
namespace {

using testing::LauncherWorld;
using testing::readAll;
using testing::waitFor;

// Pieces compare as numbers, so 2 comes before 10, and absent trailing pieces count as zero, so
// v1.2 equals 1.2.0. A text that yields no number, such as the empty one or V1.2, equals 0.
TEST(Versions, CompareByTheirWholeNumbers) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    const Case cases[] = {
        {"1.2.10", "1.2.9", 1},
        {"v1.2", "1.2.0", 0},
        {"1.3-beta", "1.3", 0},
        {"2", "10", -1},
        {"", "0", 0},
        {"1.10.0", "1.9.3", 1},
        {" 1_2 ", "1.2", 0},
        {"1.+3", "1.3", 0},
        {"1.99999999999999999999", "1", 0},  // an overflowing piece ends the list
        {"V1.2", "0", 0},                    // only a small v is dropped
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
        // The swapped call must give the opposite sign, which catches a comparison that looks at
        // the extra pieces of one side only.
        EXPECT_EQ(CompareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
    // The suffix ends the list for good: the 5 after the later dot is not picked up.
    EXPECT_EQ(versionParts("1.3-rc1.5"), (std::vector<std::int64_t>{1, 3}));
}

// A stand-in for a launcher build: a script that records how it was started, carrying a defaults block.
std::string fakeLauncher(const std::string& version, const std::string& marker) {
    return testing::fakeLauncherBuild(version, marker);
}

class RecordingShell final : public Shell {
  public:
    void Minimize() override {}
    void OpenURL(const std::string& url) override { opened.push_back(url); }
    Result<std::string> PickDir(const std::string&, const std::string&) override { return answer; }
    void Quit() override { quits++; }
    void Show() override {}
    std::vector<std::string> opened;
    std::atomic<int> quits{0};
    Result<std::string> answer = std::string();
};

// Launchers made in a test body are destroyed before the fixture's members, so the shell pointer
// they hold stays valid for as long as they live.
class SelfUpdate : public ::testing::Test {
  protected:
    void SetUp() override {
        exe = w.dirs / "bin/ZarvekLauncher";
        w.dirs.write("bin/ZarvekLauncher", fakeLauncher("1.1", "old"));
        testing::makeExecutable(exe);
    }

    // Publishes `file` as build `version`; `describedAs` is what the description claims the file is.
    void offer(const std::string& version, const std::string& file, const std::string& describedAs) {
        w.project.site().write("launcher/files/ZarvekLauncher-new", file);
        LauncherInfo info;
        info.Version = version;
        info.URL = "files/ZarvekLauncher-new";
        // Size and digest come from describedAs and not from the file, so a test gets a mismatch
        // by passing two different builds.
        info.Size = static_cast<std::int64_t>(describedAs.size());
        info.Hash = sha256Hex(describedAs);
        // The blanks around the notes are there to be trimmed; the first update test expects the
        // bare text.
        info.Notes = "  Что нового  ";
        w.project.writeSigned("launcher/launcher.json", "launcher", json::encode(info));
    }

    // Each call builds a new launcher over the same world, so a second one starts from the
    // settings the first has saved.
    std::unique_ptr<Launcher> make() {
        return w.make([this](Options& o) {
            o.ExePath = exe;
            o.Shell = &shell;
        });
    }

    std::filesystem::path sibling(const char* suffix) const {
        std::filesystem::path p = exe;
        p += suffix;
        return p;
    }

    LauncherWorld w;
    RecordingShell shell;
    std::filesystem::path exe;
};

TEST_F(SelfUpdate, ANewerBuildIsDownloadedSwappedInAndStarted) {
    const std::string next = fakeLauncher("9.9", "new");
    offer("9.9", next, next);
    auto l = make();
    l->Refresh();
    Snapshot s = l->Snapshot();
    ASSERT_TRUE(s.Update);
    EXPECT_EQ(s.Update->Version, "9.9");
    EXPECT_EQ(s.Update->Notes, "Что нового");
    EXPECT_EQ(s.Update->Size, static_cast<std::int64_t>(next.size()));
    EXPECT_FALSE(s.Update->Failed);

    ASSERT_TRUE(l->ApplyUpdate());
    // ApplyUpdate only starts the work; Quit is called once the new build has taken over, and the
    // wait for the tasks covers whatever is still running then.
    waitFor(*l, [&](const Snapshot&) { return shell.quits > 0; });
    l->waitForTasks();
    EXPECT_EQ(readAll(exe), next);
    // The replaced build is kept as .old; a later start clears it away.
    EXPECT_EQ(readAll(sibling(".old")), fakeLauncher("1.1", "old"));
    EXPECT_FALSE(std::filesystem::exists(sibling(".new")));
    // The new build was started with the hand-over argument in its own folder.
    std::string started;
    // The new build writes this file in a process of its own, so it can be absent or half written.
    // Asking for both the argument and a final line break keeps a partial read such as "new" and
    // its line break from ending the wait.
    waitFor(*l, [&](const Snapshot&) {
        auto t = readFile(w.dirs / "bin/started.txt");
        started = t ? *t : "";
        return started.ends_with("\n") && started.find("--after-update") != std::string::npos;
    });
    EXPECT_EQ(started, "new\n--after-update\n");
    EXPECT_NE(readAll(w.dataDir() / "settings.json").find("\"skip_update\": \"9.9\""), std::string::npos);
}

TEST_F(SelfUpdate, AFileThatDoesNotMatchItsDescriptionIsRefusedAndRemoved) {
    struct Case {
        const char* name;
        std::string file;
        std::string described;
        std::function<void(LauncherWorld&)> site;
        const char* error;
    };
    const std::string next = fakeLauncher("9.9", "new");
    std::string sameSizeOtherBytes = next;
    // Flips one bit in the middle byte: the length stays as offered, so only the digest can tell
    // the files apart.
    sameSizeOtherBytes[sameSizeOtherBytes.size() / 2] ^= 0x20;
    // In the row with another version inside, file and description agree, so size and digest pass;
    // the refusal has to come from the build itself, which says 9.8 where 9.9 was offered.
    const Case cases[] = {
        {"another digest", next, fakeLauncher("9.9", "other"), {}, "файл обновления не совпал с описанием"},
        {"the offered size with other bytes",
         sameSizeOtherBytes,
         next,
         {},
         "файл обновления не совпал с описанием"},
        {"one byte more", next, next,
         [](LauncherWorld& w) {
             w.project.site().rule("/launcher/files/ZarvekLauncher-new", devsite::Rule::extraBytes(1));
         },
         "файл обновления не совпал с описанием"},
        {"another version inside",
         fakeLauncher("9.8", "new"),
         fakeLauncher("9.8", "new"),
         {},
         "файл обновления не похож на лаунчер нужной версии"},
        {"missing on the site", next, next,
         [](LauncherWorld& w) {
             w.project.site().rule("/launcher/files/ZarvekLauncher-new", devsite::Rule::answer(404));
         },
         "сайт ответил кодом 404"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The world is shared by all rows, so a rule such as the extra byte would otherwise still
        // apply to the next one.
        w.project.site().clearRules();
        offer("9.9", c.file, c.described);
        // Rows without a site rule hold an empty std::function, and calling one throws.
        if (c.site) {
            c.site(w);
        }
        auto l = make();
        l->Refresh();
        // From the second row on, 9.9 has already failed over this data folder, and a new attempt
        // must still be accepted.
        ASSERT_TRUE(l->ApplyUpdate());
        // The notice follows the failed mark a moment later.
        Snapshot s =
            waitFor(*l, [](const Snapshot& x) { return x.Update && x.Update->Failed && !x.Toasts.empty(); });
        EXPECT_TRUE(testing::hasToast(s, std::string("Не удалось обновить лаунчер: ") + c.error))
            << (s.Toasts.empty() ? "" : s.Toasts.back().Text);
        // A refused file leaves the running build untouched, removes its own download and does not
        // close the launcher.
        EXPECT_EQ(readAll(exe), fakeLauncher("1.1", "old"));
        EXPECT_FALSE(std::filesystem::exists(sibling(".new")));
        EXPECT_EQ(shell.quits, 0);
    }
}

TEST_F(SelfUpdate, TheHostProgramSaysHowTheNewBuildIsStarted) {
    const std::string next = fakeLauncher("9.9", "new");
    offer("9.9", next, next);
    auto l = w.make([this](Options& o) {
        o.ExePath = exe;
        o.Shell = &shell;
        // These arguments stand in place of the default one: --after-update appears once in the
        // record because it is listed here. The last one, with a blank and Cyrillic letters, must
        // arrive as a single argument.
        o.RelaunchArgs = {"--after-update", "--port", "8123", "--data-dir", "мои данные"};
    });
    l->Refresh();
    ASSERT_TRUE(l->ApplyUpdate());
    std::string started;
    waitFor(*l, [&](const Snapshot&) {
        auto t = readFile(w.dirs / "bin/started.txt");
        started = t ? *t : "";
        return started.ends_with("мои данные\n");
    });
    EXPECT_EQ(started, "new\n--after-update\n--port\n8123\n--data-dir\nмои данные\n");
}

TEST_F(SelfUpdate, ClosingTheLauncherDuringTheDownloadIsNoFailure) {
    const std::string next = fakeLauncher("9.9", "new");
    offer("9.9", next, next);
    w.project.site().rule("/launcher/files/ZarvekLauncher-new", devsite::Rule::stall(10));
    {
        auto l = make();
        l->Refresh();
        ASSERT_TRUE(l->ApplyUpdate());
        // Stopping before the download has reached the site would not test an interrupted
        // transfer.
        ASSERT_TRUE(w.project.site().waitStalled(1, std::chrono::seconds(10)));
        l->Stop();
        // The site is released only after this wait, so it is Stop that has to end the stalled
        // download, not the arrival of the remaining bytes.
        l->waitForTasks();
        w.project.site().release();
        Snapshot s = l->Snapshot();
        ASSERT_TRUE(s.Update);
        EXPECT_FALSE(s.Update->Busy);
        EXPECT_FALSE(s.Update->Failed);
        EXPECT_TRUE(s.Toasts.empty()) << s.Toasts.front().Text;
        EXPECT_EQ(readAll(exe), fakeLauncher("1.1", "old"));
        EXPECT_FALSE(std::filesystem::exists(sibling(".new")));
    }
    // Read after the launcher is destroyed, so anything it saves while closing is covered too.
    EXPECT_EQ(readAll(w.dataDir() / "settings.json").find("9.9"), std::string::npos);
    // The next start offers the update afresh, not as one that failed.
    w.project.site().clearRules();
    auto again = make();
    again->Refresh();
    Snapshot s = again->Snapshot();
    ASSERT_TRUE(s.Update);
    EXPECT_FALSE(s.Update->Failed);
}

TEST_F(SelfUpdate, TheSameVersionWithdrawsTheOfferAndClearsTheFailedMark) {
    const std::string next = fakeLauncher("9.9", "new");
    offer("9.9", next, fakeLauncher("9.9", "other"));
    auto l = make();
    l->Refresh();
    ASSERT_TRUE(l->ApplyUpdate());
    // The failed mark must be in place before the offer changes, or there would be nothing to
    // clear.
    waitFor(*l, [](const Snapshot& x) { return x.Update && x.Update->Failed; });
    offer("1.1", next, next);
    l->Refresh();
    EXPECT_FALSE(l->Snapshot().Update);
    EXPECT_NE(readAll(w.dataDir() / "settings.json").find("\"skip_update\": \"\""), std::string::npos);
}

// Each edit spoils one field of a complete description: a zero size, a digest one character short,
// an empty address. The signature is made after the edit, so it is valid and the rejection comes
// from the fields.
TEST_F(SelfUpdate, IncompleteDescriptionsAreRejected) {
    auto l = make();
    for (auto edit : std::vector<std::function<void(LauncherInfo&)>>{
             [](LauncherInfo& i) { i.Size = 0; },
             [](LauncherInfo& i) { i.Hash.pop_back(); },
             [](LauncherInfo& i) { i.URL.clear(); },
         }) {
        LauncherInfo info{"9.9", "files/x", 10, sha256Hex("x"), "", false, ""};
        edit(info);
        w.project.writeSigned("launcher/launcher.json", "launcher", json::encode(info));
        l->Refresh();
        EXPECT_FALSE(l->Snapshot().Update);
    }
    auto tail = l->Log().Tail();
    ASSERT_TRUE(tail);
    int rejected = 0;
    for (const auto& line : *tail) {
        rejected += line.ends_with("launcher.json отклонён: неполные данные");
    }
    // A missing offer could also mean that the description was never read; one log line for each
    // refresh shows that all three were read and turned down.
    EXPECT_EQ(rejected, 3);
}

TEST_F(SelfUpdate, LeftoversOfAnEarlierSwapAreRemovedAtStart) {
    w.dirs.write("bin/ZarvekLauncher.old", "previous");
    w.dirs.write("bin/ZarvekLauncher.new", "half");
    auto l = make();
    LauncherTestAccess::cleanupOldExe(*l, exe);
    // The removal may still be running as a task when the call returns.
    l->waitForTasks();
    EXPECT_FALSE(std::filesystem::exists(sibling(".old")));
    EXPECT_FALSE(std::filesystem::exists(sibling(".new")));
    EXPECT_TRUE(std::filesystem::exists(exe));
}

// The first launcher is given no Uninstall handler and refuses; the second has one, calls it once,
// then quits and reports itself as installed.
TEST_F(SelfUpdate, UninstallSelfNeedsTheInstalledCopy) {
    auto l = make();
    EXPECT_EQ(l->UninstallSelf().error().text(), "Лаунчер не установлен — просто удалите его файл");
    int handedOver = 0;
    auto installed = w.make([&](Options& o) {
        o.Shell = &shell;
        o.Uninstall = [&]() -> Status {
            ++handedOver;
            return {};
        };
    });
    ASSERT_TRUE(installed->UninstallSelf());
    // The counter is a plain int, so it is read only after the tasks have ended.
    installed->waitForTasks();
    EXPECT_EQ(handedOver, 1);
    EXPECT_EQ(shell.quits, 1);
    EXPECT_TRUE(installed->Snapshot().Installed);
}

}  // namespace
}  // namespace zarvek
