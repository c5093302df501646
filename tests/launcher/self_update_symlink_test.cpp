// The self-update writes next to the executable; links planted there under the names it uses must never
// lead its writes to another file.

#include <gtest/gtest.h>

#include "base/file.h"
#include "content/defaults.h"
#include "fake_build.h"
#include "launcher_fixture.h"
#include "support/executable.h"
#include "support/links.h"
#include "support/tree_snapshot.h"

namespace zarvek {
namespace {

using testing::LauncherWorld;
using testing::readAll;

// The marker holds the version, so builds of different versions also differ in content.
std::string launcherBuild(const std::string& version) {
    return testing::fakeLauncherBuild(version, "build " + version);
}

// Counts the Quit calls, the sign that an update has gone through; the counter is atomic because
// the test polls it while the launcher works in the background.
class QuitCounter final : public Shell {
  public:
    void Minimize() override {}
    void OpenURL(const std::string&) override {}
    Result<std::string> PickDir(const std::string&, const std::string&) override { return std::string(); }
    void Quit() override { quits++; }
    void Show() override {}
    std::atomic<int> quits{0};
};

TEST(SelfUpdateLinks, LinksNamedLikeTheNewAndOldFilesAreReplacedNeverWrittenThrough) {
    if (auto why = testing::symlinksUnavailable()) {
        GTEST_SKIP() << *why;
    }
    // Each round has its own world and plants one link, so a failure points to the one name that
    // was followed.
    for (const char* planted : {".new", ".old"}) {
        SCOPED_TRACE(planted);
        LauncherWorld w;
        QuitCounter shell;
        testing::TempDir outside;
        outside.write("victim", "someone else's file");
        const std::filesystem::path exe = w.dirs / "bin/ZarvekLauncher";
        w.dirs.write("bin/ZarvekLauncher", launcherBuild("1.1"));
        testing::makeExecutable(exe);
        std::filesystem::path link = exe;
        // Appending with += keeps the name in one piece, as in ZarvekLauncher.new; the / operator
        // would make a path below the executable.
        link += planted;
        testing::makeSymlink(outside / "victim", link);

        const std::string next = launcherBuild("9.9");
        w.project.site().write("launcher/files/next", next);
        LauncherInfo info;
        info.Version = "9.9";
        info.URL = "files/next";
        info.Size = static_cast<std::int64_t>(next.size());
        // Size and digest describe the real file, so the update runs to its end and does use both
        // names.
        info.Hash = sha256Hex(next);
        w.project.writeSigned("launcher/launcher.json", "launcher", json::encode(info));

        auto l = w.make([&](Options& o) {
            o.ExePath = exe;
            o.Shell = &shell;
        });
        const testing::TreeSnapshot before = testing::snapshotTree(outside.path());
        l->Refresh();
        ASSERT_TRUE(l->ApplyUpdate());
        testing::waitFor(*l, [&](const Snapshot&) { return shell.quits > 0; });
        // Quit may come before the last task has finished, and the second snapshot must see
        // everything the update wrote.
        l->waitForTasks();
        const testing::TreeSnapshot after = testing::snapshotTree(outside.path());
        EXPECT_TRUE(before == after) << testing::treeDifference(before, after);
        EXPECT_EQ(readAll(exe), next);
        // Reading follows links, so the right content alone would not show that the executable is
        // a file of its own.
        EXPECT_FALSE(testing::isSymlink(exe));
    }
}

}  // namespace
}  // namespace zarvek
