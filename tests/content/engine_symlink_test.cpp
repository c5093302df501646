// Links planted inside the game folder must never lead a write, a rename or a deletion outside it: for
// every kind of link and every operation, the folder outside is the same afterwards, byte for byte.

#include <gtest/gtest.h>

#include <exception>
#include <fstream>
#include <functional>

#include "base/crypto.h"
#include "content/engine.h"
#include "download_fixture.h"
#include "support/links.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace zarvek {
namespace {

namespace fs = std::filesystem;
using testing::DownloadSite;
using testing::manifestOf;

const std::string kA1 = "first build of a.bin, long enough to matter";
const std::string kB1 = "b.bin that the second build drops";
const std::string kTop = "top level file";
const std::string kA2 = "second build of a.bin, different bytes";
const std::string kC2 = "c.bin new in the second build";

Manifest buildOne() {
    return manifestOf({{"data/a.bin", kA1}, {"data/b.bin", kB1}, {"top.txt", kTop}}, "1.0");
}
Manifest buildTwo() {
    return manifestOf({{"data/a.bin", kA2}, {"data/c.bin", kC2}, {"top.txt", kTop}}, "2.0");
}

struct World {
    DownloadSite s;
    testing::TempDir outside;

    World() {
        for (const auto& [path, content] : std::vector<std::pair<std::string, std::string>>{
                 {"data/a.bin", kA1}, {"data/b.bin", kB1}, {"top.txt", kTop}}) {
            s.put(path, content);
        }
        // What a link may point at: a folder shaped like the game's, a lone file, a state folder.
        outside.write("data/a.bin", "the player's own a.bin elsewhere");
        outside.write("data/b.bin", "the player's own b.bin elsewhere");
        outside.write("data/own.txt", "kept");
        outside.write("victim.bin", "precious bytes that must stay");
        outside.write("state/index.json", R"({"version":"","files":{}})");
        outside.write("state/tmp/keep.part", "not the launcher's");
        outside.write("tmp/keep.part", "not the launcher's either");
    }

    // Check, Download, Finish: a job of the launcher.
    Status job(const Manifest& m, CheckMode mode = CheckMode::Quick) {
        auto e = s.engine(m);
        auto needed = e->Check(CancelToken::none(), mode);
        if (!needed) {
            return fail(needed.error());
        }
        ZTRY(e->Download(CancelToken::none(), *needed));
        e->Finish();
        return {};
    }
    void installFirstBuild() {
        auto done = job(buildOne());
        ASSERT_TRUE(done) << done.error().text();
    }
    void publishSecondBuild() {
        s.put("data/a.bin", kA2);
        s.put("data/c.bin", kC2);
    }
};

struct Plant {
    const char* name;
    std::function<void(World&, const Manifest&)> plant;
};

void replaceBy(const fs::path& p, const fs::path& target) {
    fs::remove_all(p);
    fs::create_directories(p.parent_path());
    testing::makeSymlink(target, p);
}

// Why this system cannot stage a symbolic link, or empty. The link is looked for by name, not by the
// layer under test: a system may report one made that is not there (Wine 8's CreateSymbolicLinkW).
std::string whyNoSymlinks() {
    testing::TempDir dir;
    const fs::path target = dir.write("target", "x");
    try {
        testing::makeSymlink(target, dir / "link");
    } catch (const std::exception& e) {
        return e.what();
    }
    std::error_code ec;
    return fs::exists(dir / "link", ec) ? std::string()
                                        : "the system reported the link made, yet there is none";
}

#define SKIP_WITHOUT_SYMLINKS()                                                      \
    if (const std::string why = whyNoSymlinks(); !why.empty()) {                     \
        GTEST_SKIP() << "this system cannot make a symbolic link to plant: " << why; \
    }

const Plant kPlants[] = {
    {"a game folder is a link to a folder outside",
     [](World& w, const Manifest&) { replaceBy(w.s.game.dir / "data", w.outside / "data"); }},
    {"a game file is a link to a file outside",
     [](World& w, const Manifest&) { replaceBy(w.s.game.dir / "data/a.bin", w.outside / "victim.bin"); }},
    {"the partial file is a link to a file outside",
     [](World& w, const Manifest& m) {
         for (const MFile& f : m.Files) {
             replaceBy(w.s.game.dir / ".zarvek/tmp" / (f.Hash + ".part"), w.outside / "victim.bin");
         }
     }},
    {"the state folder is a link outside",
     [](World& w, const Manifest&) { replaceBy(w.s.game.dir / ".zarvek", w.outside / "state"); }},
    {"the download folder is a link outside",
     [](World& w, const Manifest&) { replaceBy(w.s.game.dir / ".zarvek/tmp", w.outside / "tmp"); }},
};

struct Operation {
    const char* name;
    std::function<void(World&)> before;    // brings the game folder to where the operation starts
    std::function<Manifest()> plantedFor;  // the build whose partial files get planted
    std::function<void(World&)> run;
};

const Operation kOperations[] = {
    {"install", [](World&) {}, buildOne, [](World& w) { (void)w.job(buildOne()); }},
    {"update",
     [](World& w) {
         w.installFirstBuild();
         w.publishSecondBuild();
     },
     buildTwo, [](World& w) { (void)w.job(buildTwo()); }},
    {"verify", [](World& w) { w.installFirstBuild(); }, buildOne,
     [](World& w) {
         // A file damaged on the player's disk makes the verification download and place again.
         fs::path top = w.s.game.dir / "top.txt";
         fs::remove(top);
         std::string damaged(kTop.size(), 'x');
         std::ofstream(top, std::ios::binary) << damaged;
         (void)w.job(buildOne(), CheckMode::Full);
     }},
    {"uninstall", [](World& w) { w.installFirstBuild(); }, buildOne,
     [](World& w) { (void)Uninstall(w.s.game.dir); }},
};

TEST(Symlinks, NothingOutsideTheGameFolderChangesWhateverLinkIsPlanted) {
    SKIP_WITHOUT_SYMLINKS();
    for (const Operation& op : kOperations) {
        for (const Plant& plant : kPlants) {
            SCOPED_TRACE(std::string(op.name) + ": " + plant.name);
            World w;
            op.before(w);
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
            plant.plant(w, op.plantedFor());
            const testing::TreeSnapshot before = testing::snapshotTree(w.outside.path());
            op.run(w);
            const testing::TreeSnapshot after = testing::snapshotTree(w.outside.path());
            EXPECT_TRUE(before == after) << testing::treeDifference(before, after);
        }
    }
}

// The launcher's own folders are its to repair: a link in their place is removed and the job goes on.
TEST(Symlinks, LinksInPlaceOfTheStateFoldersOrFilesAreReplacedAndTheJobCompletes) {
    SKIP_WITHOUT_SYMLINKS();
    for (const Plant& plant : kPlants) {
        if (std::string_view(plant.name).starts_with("a game folder")) {
            continue;  // the player's folder: see the next test
        }
        SCOPED_TRACE(plant.name);
        World w;
        plant.plant(w, buildOne());
        auto done = w.job(buildOne());
        ASSERT_TRUE(done) << done.error().text();
        EXPECT_EQ(w.s.game.read("data/a.bin"), kA1);
        EXPECT_FALSE(testing::isSymlink(w.s.game.dir / "data/a.bin"));
        EXPECT_FALSE(testing::isSymlink(w.s.game.dir / ".zarvek"));
        EXPECT_EQ(LoadIndex(w.s.game.dir).Files.size(), 3u);
    }
}

// A folder of the game that is a link is not followed: placing under it fails with the path named, and
// clean-up and uninstall leave what it points at alone.
TEST(Symlinks, AGameFolderThatIsALinkStopsPlacementWithThePathNamed) {
    SKIP_WITHOUT_SYMLINKS();
    World w;
    replaceBy(w.s.game.dir / "data", w.outside / "data");
    auto done = w.job(buildOne());
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().text().find("не удалось создать папку для data/"), std::string::npos)
        << done.error().text();
    EXPECT_EQ(testing::readAll(w.outside / "data/a.bin"), "the player's own a.bin elsewhere");
}

TEST(Symlinks, UninstallDeletesALinkAsALink) {
    SKIP_WITHOUT_SYMLINKS();
    World w;
    w.installFirstBuild();
    replaceBy(w.s.game.dir / "data/a.bin", w.outside / "victim.bin");
    auto removed = Uninstall(w.s.game.dir);
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, 3);  // the link counts as the file it stood for
    EXPECT_FALSE(fs::exists(w.s.game.dir));
    EXPECT_EQ(testing::readAll(w.outside / "victim.bin"), "precious bytes that must stay");
}

}  // namespace
}  // namespace zarvek
