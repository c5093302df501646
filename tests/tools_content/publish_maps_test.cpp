// Block maps from the release tool: written beside every file from --delta-min up, named in the signed
// manifest by their SHA-256, shared with earlier builds like the files, and taken away by prune.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "base/crypto.h"
#include "base/path_text.h"
#include "content/block_map.h"
#include "publish_commands_content.h"
#include "publish_fixture.h"

namespace zarvek {
namespace {

namespace fs = std::filesystem;
using namespace testing::publishing;

// Builds file content that looks random but can be repeated: the same length and seed give the
// same bytes on every call, so a test can rebuild what it published and compare. Different seeds
// make files of equal size and different content. The unsigned arithmetic wraps at 32 bits by
// design.
std::string bytesOf(std::size_t n, char seed) {
    std::string s(n, '\0');
    std::uint32_t x = static_cast<std::uint8_t>(seed) * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat quickly: the
        // lowest byte alone has a period of at most 256.
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// Adds to the publishing fixture the means to check maps from three sides: what the manifest
// names, which map files lie on disk, and whether a map's bytes agree with both its entry and the
// file it describes.
class PublishMapsTest : public PublishFolders {
  public:
    // The manifest's entries by path.
    std::map<std::string, MFile> entries() const {
        // The result is a copy taken at the time of the call, so a test has to call this again
        // after another publish or prune to see the new manifest.
        std::map<std::string, MFile> out;
        for (const MFile& f : current().Files) {
            out[f.Path] = f;
        }
        return out;
    }

    // Searches all levels below `rel`, which must exist, since the directory iterator throws
    // otherwise. Paths come back relative to `rel` with forward slashes on every platform.
    std::vector<std::string> mapFilesBelow(std::string_view rel) const {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(siteFile(rel))) {
            if (e.path().extension() == ".zmap") {
                out.push_back(pathToUtf8(e.path().lexically_relative(siteFile(rel)).generic_u8string()));
            }
        }
        // Directory iteration has no defined order; sorting lets the tests compare with a fixed
        // list.
        std::sort(out.begin(), out.end());
        return out;
    }

    // The map published for `path` in `folder`, checked against its manifest entry and the file.
    void expectMap(std::string_view folder, const MFile& entry, const std::string& content) const {
        // `folder` has to end with a slash, because the path is made by plain joining.
        const std::string bytes = readAll(siteFile(std::string(folder) + entry.Path + ".zmap"));
        EXPECT_EQ(sha256Hex(bytes), entry.Map) << entry.Path;
        auto map = DecodeBlockMap(bytes, entry.Size);
        // A fatal check, as `map` is dereferenced next. It leaves only this helper; the calling
        // test goes on.
        ASSERT_TRUE(map) << entry.Path << ": " << map.error().text();
        // The expected map is computed afresh from the content, so a map that is well formed but
        // made from other bytes fails here.
        EXPECT_EQ(*map, BlockMapOf(content)) << entry.Path;
    }
};

// With the threshold of 1000 that most tests pass, the two .img files (300000 and 5000 bytes) get
// maps, while the 6-byte executable and the 999-byte data file do not.
const Game kBuild11 = {
    {"gta_sa.exe", "MZ 1.1"},
    {"models/gta3.img", bytesOf(300000, 'a')},
    {"models/big.img", bytesOf(5000, 'b')},
    {"data/small.dat", bytesOf(999, 'c')},
};

TEST_F(PublishMapsTest, files_from_the_threshold_up_get_a_map_named_in_the_manifest) {
    CommandRun r = publish("1.1", kBuild11, {}, {"--delta-min", "1000"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "карты блоков (файлы от 1000 Б): построено — 2")) << r.err;
    auto files = entries();
    EXPECT_EQ(files["gta_sa.exe"].Map, "");
    EXPECT_EQ(files["data/small.dat"].Map, "") << "999 bytes is below the threshold";
    expectMap("game/1.1/", files["models/gta3.img"], kBuild11.at("models/gta3.img"));
    expectMap("game/1.1/", files["models/big.img"], kBuild11.at("models/big.img"));
    // The full list is compared, so a stray map beside a small file would fail even if the
    // manifest did not name it.
    EXPECT_EQ(mapFilesBelow("game/1.1/"),
              (std::vector<std::string>{"models/big.img.zmap", "models/gta3.img.zmap"}));
}

TEST_F(PublishMapsTest, the_default_threshold_is_eight_mebibytes_and_zero_turns_maps_off) {
    // The two sizes differ by one byte to pin the edge: a file of exactly `kDeltaMinSize` gets a
    // map, one byte less does not.
    const Game game = {{"gta_sa.exe", "MZ"},
                       {"at.img", bytesOf(kDeltaMinSize, 'x')},
                       {"below.img", bytesOf(kDeltaMinSize - 1, 'y')}};
    CommandRun r = publish("1.0", game);
    ASSERT_EQ(r.code, 0) << r.err;
    auto files = entries();
    expectMap("game/1.0/", files["at.img"], game.at("at.img"));
    EXPECT_EQ(files["below.img"].Map, "");

    // The game is unchanged and build 1.0 left a map for at.img, so this also shows that zero
    // stops maps from being taken over from an earlier build, not just from being built.
    CommandRun off = publish("1.1", game, {}, {"--delta-min", "0"});
    ASSERT_EQ(off.code, 0) << off.err;
    EXPECT_FALSE(contains(off.err, "карты блоков")) << off.err;
    for (const MFile& f : current().Files) {
        EXPECT_EQ(f.Map, "") << f.Path;
    }
    EXPECT_TRUE(mapFilesBelow("game/1.1/").empty());
    // Without maps the manifest has no "m" at all: an older launcher reads exactly what it always read.
    EXPECT_FALSE(contains(readAll(siteFile("builds/1.1.json")), ".zmap"));

    CommandRun negative = publish("1.2", game, {}, {"--delta-min", "-1"});
    EXPECT_NE(negative.code, 0);
}

TEST_F(PublishMapsTest, an_unchanged_file_shares_its_map_with_the_earlier_build) {
    ASSERT_EQ(publish("1.1", kBuild11, {}, {"--delta-min", "1000"}).code, 0);
    Game next = kBuild11;
    // Equal size means that only the content can tell the tool that the old map no longer fits.
    next["models/big.img"] = bytesOf(5000, 'z');  // changed, same size
    CommandRun r = publish("1.2", next, {}, {"--delta-min", "1000"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Of the two files above the threshold, gta3.img is unchanged and takes the old map, and
    // big.img gets a new one.
    EXPECT_TRUE(contains(r.err, "построено — 1, взято из прежних сборок — 1, уже было на месте — 0"))
        << r.err;
    auto files = entries();
    // `equivalent` asks whether both names lead to the same file on disk, which a copy with equal
    // bytes would not satisfy.
    EXPECT_TRUE(
        fs::equivalent(siteFile("game/1.2/models/gta3.img.zmap"), siteFile("game/1.1/models/gta3.img.zmap")));
    EXPECT_FALSE(
        fs::equivalent(siteFile("game/1.2/models/big.img.zmap"), siteFile("game/1.1/models/big.img.zmap")));
    expectMap("game/1.2/", files["models/gta3.img"], next.at("models/gta3.img"));
    expectMap("game/1.2/", files["models/big.img"], next.at("models/big.img"));
    // The earlier build's map still describes the earlier file.
    auto earlier = testing::openManifestFile(siteFile("builds/1.1.json"), key_.publicKey());
    for (const MFile& f : earlier.Files) {
        if (!f.Map.empty()) {
            expectMap("game/1.1/", f, kBuild11.at(f.Path));
        }
    }

    // The same build again leaves every map where it is; where no link can be made the map is copied.
    CommandRun again = publish("1.2", next, {}, {"--delta-min", "1000"});
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_TRUE(contains(again.err, "построено — 0, взято из прежних сборок — 0, уже было на месте — 2"))
        << again.err;
    // Makes every link attempt fail as it would between two file systems, which forces the copying
    // path.
    publish::ManifestHooks noLinks;
    noLinks.link = [](const fs::path&, const fs::path&) {
        return std::make_error_code(std::errc::cross_device_link);
    };
    CommandRun copied = publish("1.3", next, noLinks, {"--delta-min", "1000"});
    ASSERT_EQ(copied.code, 0) << copied.err;
    EXPECT_TRUE(contains(copied.err, "построено — 0, взято из прежних сборок — 2")) << copied.err;
    // A link count of one proves a separate copy; a shared map would have at least two names. The
    // copy is still counted as taken from an earlier build.
    EXPECT_EQ(fs::hard_link_count(siteFile("game/1.3/models/gta3.img.zmap")), 1u);
    files = entries();
    expectMap("game/1.3/", files["models/gta3.img"], next.at("models/gta3.img"));
}

TEST_F(PublishMapsTest, a_build_with_a_file_where_a_map_would_lie_is_refused) {
    struct Row {
        const char* clash;
        bool refused;
    };
    // The second row differs from the map's name only in case and is refused too. The third is
    // allowed because small.dat has 999 bytes and gets no map, so the name is free; the fourth
    // merely begins like a map's name.
    for (const Row row : {Row{"models/big.img.zmap", true}, Row{"models/Big.IMG.ZMAP", true},
                          Row{"data/small.dat.zmap", false}, Row{"models/big.img.zmap2", false}}) {
        Game game = kBuild11;
        game[row.clash] = "a file of the game";
        CommandRun r = publish("1.1", game, {}, {"--delta-min", "1000"});
        EXPECT_EQ(r.code, row.refused ? 1 : 0) << row.clash << ": " << r.err;
        if (row.refused) {
            EXPECT_TRUE(contains(r.err, "лежал бы на месте карты блоков файла \"models/big.img\"")) << r.err;
            // The site is emptied after every row, so a manifest found here could only come from
            // the refused publish.
            EXPECT_FALSE(fs::exists(siteFile("manifest.json"))) << row.clash;
        } else {
            EXPECT_EQ(readAll(siteFile(std::string("game/1.1/") + row.clash)), "a file of the game");
        }
        // Each row publishes 1.1 as the first build of an empty site; leftovers would change the
        // next row's result.
        std::error_code ec;
        fs::remove_all(dir_ / "site", ec);
    }
}

TEST_F(PublishMapsTest, prune_takes_the_maps_of_the_builds_it_removes_and_keeps_the_shared_ones) {
    ASSERT_EQ(publish("1.1", kBuild11, {}, {"--delta-min", "1000"}).code, 0);
    Game next = kBuild11;
    next["models/big.img"] = bytesOf(5000, 'z');
    ASSERT_EQ(publish("1.2", next, {}, {"--delta-min", "1000"}).code, 0);
    CommandRun pruned = prune({"--keep", "1"});
    ASSERT_EQ(pruned.code, 0) << pruned.err;
    // The gta3.img map was linked into both builds. Removing the name under 1.1 must leave the
    // data reachable under 1.2, which the checks below confirm.
    EXPECT_FALSE(fs::exists(siteFile("game/1.1")));
    auto files = entries();
    expectMap("game/1.2/", files["models/gta3.img"], next.at("models/gta3.img"));
    expectMap("game/1.2/", files["models/big.img"], next.at("models/big.img"));

    // A build that shares the folder keeps the map of a file it names.
    ASSERT_EQ(publish("2.0", next, {}, {"--delta-min", "1000", "--files-url", "game/shared/"}).code, 0);
    ASSERT_EQ(publish("2.1", next, {}, {"--delta-min", "1000", "--files-url", "game/shared/"}).code, 0);
    pruned = prune({"--keep", "1"});
    ASSERT_EQ(pruned.code, 0) << pruned.err;
    files = entries();
    expectMap("game/shared/", files["models/gta3.img"], next.at("models/gta3.img"));
    EXPECT_EQ(mapFilesBelow("game/shared/"),
              (std::vector<std::string>{"models/big.img.zmap", "models/gta3.img.zmap"}));
}

}  // namespace
}  // namespace zarvek
