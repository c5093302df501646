/*
 * Runs the engine's check of a game folder against a manifest and pins down which files it calls
 * needed, how many bytes it hashes and what it leaves in the saved index. Most tests write files
 * into a temporary game folder, build an engine for a manifest and then compare the needed list,
 * the progress counters and the index reloaded from disk. The byte counters serve as evidence of
 * hashing: a file settled without being read adds nothing to them. The last tests cover the
 * block-wise file hash, the engine's paths and the smoothing of the speed.
 */
#include <gtest/gtest.h>

#include "base/file.h"
#include "content/engine.h"
#include "engine_fixture.h"
#include "support/links.h"

namespace zarvek {
namespace {

using testing::GameFolder;
using testing::manifestOf;
using testing::pathsOf;

// Tests rely on the order and sizes here: 15, 18, 300000 and 6 bytes, with data/cars.ide taken as
// kBuild[1]. A changed entry also changes the totals written out below.
const std::vector<testing::FileSpec> kBuild = {
    {"gta_sa.exe", "the game itself"},
    {"data/cars.ide", "cars, many of them"},
    {"models/gta3.img", std::string(300000, 'm')},  // more than one read block
    {"samp.dll", "client"},
};

// A folder holding the build with a current index.
void install(GameFolder& game, const Manifest& m) {
    for (const auto& f : kBuild) {
        game.write(f.path, f.content);
    }
    auto e = game.engine(m);
    // This run is what creates the index the tests start from; they then check with a fresh
    // engine, so the index on disk is what carries over, not the progress of this run.
    auto needed = e->Check(CancelToken::none(), CheckMode::Full);
    ASSERT_TRUE(needed);
    ASSERT_TRUE(needed->empty());
}

TEST(Check, AnUnchangedFolderWithACurrentIndexIsCheckedWithoutReadingAnyFile) {
    GameFolder game;
    Manifest m = manifestOf(kBuild);
    install(game, m);
    auto e = game.engine(m);
    auto needed = e->Check(CancelToken::none());
    ASSERT_TRUE(needed);
    EXPECT_TRUE(needed->empty());
    Progress p = e->Progress();
    EXPECT_EQ(p.Stage, "check");
    EXPECT_EQ(p.FilesTotal, 4);
    EXPECT_EQ(p.FilesDone, 4);
    EXPECT_EQ(p.BytesTotal, 0);  // nothing went to the hash queue
    EXPECT_EQ(p.BytesDone, 0);
    EXPECT_EQ(p.ETA, -1);
    EXPECT_EQ(p.Speed, 0);
}

TEST(Check, ATouchedFileIsHashedAloneAndItsEntryRenewed) {
    GameFolder game;
    Manifest m = manifestOf(kBuild);
    install(game, m);
    // Only the time changes, not the content, so the hash still matches and nothing is needed. The
    // time is given in seconds and the index keeps nanoseconds, hence the factor of 1000000000
    // below.
    testing::setMTime(game.dir / "data/cars.ide", 1000);
    auto e = game.engine(m);
    auto needed = e->Check(CancelToken::none());
    ASSERT_TRUE(needed);
    EXPECT_TRUE(needed->empty());
    Progress p = e->Progress();
    EXPECT_EQ(p.BytesTotal, static_cast<std::int64_t>(kBuild[1].content.size()));
    EXPECT_EQ(p.BytesDone, p.BytesTotal);
    EXPECT_EQ(p.Current, "data/cars.ide");
    Index saved = LoadIndex(game.dir);
    EXPECT_EQ(saved.Files["data/cars.ide"].MTime, std::int64_t{1000} * 1000000000);
}

TEST(Check, FullHashesEveryPresentFileExceptKeptOnes) {
    GameFolder game;
    Manifest m = manifestOf(kBuild);
    // Set before install so that both checks treat samp.dll as kept. It still counts in FilesDone
    // but not in the bytes: 15 + 18 + 300000 = 300033.
    m.Keep = {"samp.dll"};
    install(game, m);
    auto e = game.engine(m);
    auto needed = e->Check(CancelToken::none(), CheckMode::Full);
    ASSERT_TRUE(needed);
    EXPECT_TRUE(needed->empty());
    std::int64_t expected = 0;
    for (const auto& f : kBuild) {
        expected += f.path == "samp.dll" ? 0 : static_cast<std::int64_t>(f.content.size());
    }
    EXPECT_EQ(e->Progress().BytesTotal, expected);
    EXPECT_EQ(e->Progress().BytesDone, expected);
    EXPECT_EQ(e->Progress().FilesDone, 4);
}

TEST(Check, DecidesEachFileByWhatLiesOnDisk) {
    GameFolder game;
    Manifest m = manifestOf({
        {"ok.txt", "fine"},
        {"missing.txt", "gone"},
        {"folder.txt", "a folder stands here"},
        {"short.txt", "the size differs"},
        {"wrong.txt", "same size, other"},
        {"cfg/kept.cfg", "the build's settings"},
        {"cfg/kept-missing.cfg", "settings"},
        {"link.txt", "a link"},
    });
    m.Keep = {"*.cfg"};
    game.write("ok.txt", "fine");
    // Writing a file below folder.txt turns that name into a folder where the manifest wants a
    // file.
    game.write("folder.txt/inside", "x");
    game.write("short.txt", "differs");
    // Both texts have 16 bytes, so the size cannot give the difference away and only the hash can.
    game.write("wrong.txt", "same size, OTHER");
    // A kept file passes even with another size and content, while its missing neighbour
    // cfg/kept-missing.cfg is still needed.
    game.write("cfg/kept.cfg", "the player's own settings, longer");
    game.write("real.txt", "a link");
    // Where no link can be made the name stays missing, which the check must fetch as well.
    const auto noLinks = testing::symlinksUnavailable();
    if (!noLinks) {
        // The link leads to exactly the right content, so its place in the needed list shows that
        // a link is not accepted for the file itself.
        testing::makeSymlink(game.dir / "real.txt", game.dir / "link.txt");
    }
    auto e = game.engine(m);
    auto needed = e->Check(CancelToken::none());
    ASSERT_TRUE(needed);
    EXPECT_EQ(pathsOf(*needed), (std::vector<std::string>{"cfg/kept-missing.cfg", "folder.txt", "link.txt",
                                                          "missing.txt", "short.txt", "wrong.txt"}));
    EXPECT_EQ(e->Progress().FilesDone, 8);
    EXPECT_EQ(e->Progress().FilesTotal, 8);
    // The skip comes last so that every expectation above has already been checked with the name
    // missing.
    if (noLinks) {
        GTEST_SKIP() << "the link case ran as a missing file: " << *noLinks;
    }
}

TEST(Check, AFileWithWrongContentKeepsItsOldIndexEntry) {
    GameFolder game;
    // The two versions have the same length, 11 bytes, so the size alone cannot tell them apart.
    Manifest old = manifestOf({{"a.dat", "version one"}});
    game.write("a.dat", "version one");
    ASSERT_TRUE(game.engine(old)->Check(CancelToken::none()));
    idxEntry before = LoadIndex(game.dir).Files["a.dat"];

    Manifest next = manifestOf({{"a.dat", "version two"}});
    auto e = game.engine(next);
    auto needed = e->Check(CancelToken::none());
    ASSERT_TRUE(needed);
    EXPECT_EQ(pathsOf(*needed), std::vector<std::string>{"a.dat"});
    // The entry must go on describing version one, which is what still lies on disk.
    EXPECT_EQ(LoadIndex(game.dir).Files["a.dat"], before);
}

TEST(Check, ADeletedOrDamagedIndexMakesTheNextCheckHashEverythingAndWriteANewOne) {
    // The last text is valid JSON with null in place of the file list, so it gets past a parser
    // that stops the one before it.
    for (std::string damage : {"", "{not json", "{\"files\":null}"}) {
        GameFolder game;
        Manifest m = manifestOf(kBuild);
        m.Keep = {"samp.dll"};
        install(game, m);
        if (damage.empty()) {
            std::filesystem::remove(indexPath(game.dir));
        } else {
            ASSERT_TRUE(writeFileAtomic(indexPath(game.dir), damage));
        }
        auto e = game.engine(m);
        auto needed = e->Check(CancelToken::none());
        ASSERT_TRUE(needed);
        EXPECT_TRUE(needed->empty());
        EXPECT_EQ(e->Progress().BytesTotal, e->Progress().BytesDone);
        // This is the default mode, so the full byte count comes from the lost index alone. The
        // kept samp.dll is neither hashed nor entered, which leaves three entries.
        EXPECT_EQ(e->Progress().BytesTotal, 15 + 18 + 300000) << damage;
        EXPECT_EQ(LoadIndex(game.dir).Files.size(), 3u) << damage;
    }
}

TEST(Check, TheNeededListIsOrderedByPathWhateverTheManifestOrder) {
    GameFolder game;
    std::vector<testing::FileSpec> files;
    // Counting down and spreading over three folders puts the paths out of order: d1/f40, d0/f39,
    // d2/f38 and so on.
    for (int i = 40; i > 0; --i) {
        files.push_back({fmt::format("d{}/f{:02}", i % 3, i), fmt::format("content {}", i)});
        game.write(files.back().path, fmt::format("tnetnoc {}", i));  // same size, wrong content
    }
    // These two are never written to the folder, so they are needed as missing files and must be
    // sorted in among the 40 with wrong content, 42 in all.
    files.push_back({"Z", "upper case sorts before lower"});
    files.push_back({"a", "x"});
    Manifest m = manifestOf(files);
    auto e = game.engine(m);
    // With several workers the hashes may finish in any order, which must not show in the list.
    e->HashWorkers = 4;
    auto needed = e->Check(CancelToken::none());
    ASSERT_TRUE(needed);
    auto paths = pathsOf(*needed);
    ASSERT_EQ(paths.size(), 42u);
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
    EXPECT_EQ(paths.front(), "Z");
}

TEST(Check, CancelledBeforeItStartsReturnsAtOnceWithoutSaving) {
    GameFolder game;
    Manifest m = manifestOf(kBuild);
    // The files are written without install, so no index exists beforehand and finding one
    // afterwards would mean the cancelled check had saved it.
    for (const auto& f : kBuild) {
        game.write(f.path, f.content);
    }
    CancelToken token = CancelToken::make();
    token.cancel();
    auto e = game.engine(m);
    auto needed = e->Check(token);
    ASSERT_FALSE(needed);
    EXPECT_TRUE(needed.error().hasKind(ErrorKind::Cancelled));
    EXPECT_FALSE(std::filesystem::exists(indexPath(game.dir)));
    EXPECT_EQ(e->Progress().FilesDone, 0);
}

TEST(Check, AFailedIndexSaveIsLoggedAndTheCheckGoesOn) {
    GameFolder game;
    Manifest m = manifestOf({{"a", "1"}});
    game.write("a", "1");
    // A folder where the temporary index file must go makes the save fail even for root.
    std::filesystem::create_directories(game.dir / ".zarvek/index.json.tmp/x");
    auto e = game.engine(m);
    auto needed = e->Check(CancelToken::none());
    ASSERT_TRUE(needed);
    EXPECT_TRUE(needed->empty());
    auto lines = game.logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" не удалось сохранить список файлов: "), std::string::npos) << lines[0];
}

TEST(HashFile, HashesInBlocksAndReportsEveryRead) {
    testing::TempDir dir;
    // Two full blocks of 262144 bytes and a rest of 17, so the callback must report a short last
    // read and no empty one at the end of the file.
    std::string content(262144 * 2 + 17, 'z');
    auto path = dir.write("f", content);
    std::vector<std::int64_t> reads;
    auto h = hashFile(CancelToken::none(), path, [&](std::int64_t n) { reads.push_back(n); });
    ASSERT_TRUE(h);
    EXPECT_EQ(*h, sha256Hex(content));
    EXPECT_EQ(reads, (std::vector<std::int64_t>{262144, 262144, 17}));
    EXPECT_FALSE(hashFile(CancelToken::none(), dir / "missing"));
    EXPECT_FALSE(hashFile(CancelToken::none(), dir.path()));  // a folder cannot be read
    CancelToken cancelled = CancelToken::make();
    cancelled.cancel();
    // The same file was hashed successfully above, so the error here can only come from the token.
    auto c = hashFile(cancelled, path);
    ASSERT_FALSE(c);
    EXPECT_TRUE(c.error().hasKind(ErrorKind::Cancelled));
}

TEST(Engine, TargetJoinsTheCleanPathToTheGameFolder) {
    Engine e;
    e.Dir = "/games/zarvek";
    EXPECT_EQ(e.target("models/gta3.img"), std::filesystem::path("/games/zarvek/models/gta3.img"));
    // The download tests write and read partial files by hand under this layout, with the
    // content's hash as the name, so a change here affects them too.
    EXPECT_EQ(e.partialPath("ab"), std::filesystem::path("/games/zarvek/.zarvek/tmp/ab.part"));
}

TEST(SpeedMeter, SmoothsAQuarterOfEachSampleIn) {
    SteadyTime t0{};
    // Each tick is given the running byte total, not the bytes since the last one: 1000 after half
    // a second makes 2000 a second, and 1000 again means nothing arrived.
    SpeedMeter meter(0, t0);
    EXPECT_DOUBLE_EQ(meter.tick(1000, t0 + std::chrono::milliseconds(500)), 2000);   // first sample as it is
    EXPECT_DOUBLE_EQ(meter.tick(1000, t0 + std::chrono::milliseconds(1000)), 1500);  // 0.25*0 + 0.75*2000
    EXPECT_DOUBLE_EQ(meter.tick(5000, t0 + std::chrono::milliseconds(2000)), 2125);  // 0.25*4000 + 0.75*1500
    // The total grows by 4000 in zero time; the meter must keep its last value instead of dividing
    // by that zero.
    EXPECT_DOUBLE_EQ(meter.tick(9000, t0 + std::chrono::milliseconds(2000)), 2125);  // no time passed
}

}  // namespace
}  // namespace zarvek
