// The site the release tool publishes into: a folder per build, hard links for what an earlier build
// already has, the manifest written last, and prune.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "base/crypto.h"
#include "base/file.h"
#include "base/json.h"
#include "base/path_text.h"
#include "base/text.h"
#include "publish_commands_content.h"
#include "publish_fixture.h"
#include "publish_site.h"

namespace zarvek {
namespace {

namespace fs = std::filesystem;
using namespace testing::publishing;

// Adds ways to look at a site as a whole: the list of recorded builds and a snapshot of its files.
// Most tests publish two or more builds and compare the site before and after a step.
class PublishSiteTest : public PublishFolders {
  public:
    // ASSERT_EQ leaves just this method when it fails; the calling test records the failure and
    // runs on.
    void publishOk(std::string_view version, const Game& game,
                   const publish::ManifestHooks& hooks = {}) const {
        CommandRun r = publish(version, game, hooks);
        ASSERT_EQ(r.code, 0) << version << ": " << r.err;
    }

    // Each build becomes one string such as "1.1 game/1.1/", so a single comparison covers
    // versions, folders and their order, which is the order of publishing.
    std::vector<std::string> recordedVersions() const {
        auto record = publish::readBuildsRecord(site());
        EXPECT_TRUE(record) << (record ? "" : record.error().text());
        std::vector<std::string> out;
        // When the record cannot be read the loop runs over an empty list. The failure is already
        // noted above, and record is not dereferenced.
        for (const auto& b : record ? record->Builds : std::vector<publish::BuildEntry>{}) {
            out.push_back(b.Version + " " + b.FilesURL);
        }
        return out;
    }

    // Every regular file below the site, relative, with its content.
    std::map<std::string, std::string> siteFiles() const {
        // Keys use forward slashes on every platform, so they can be compared with manifest paths
        // and passed back to siteFile(). A file with several hard links appears once under each of
        // its names.
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(site())) {
            if (e.is_regular_file()) {
                out[pathToUtf8(e.path().lexically_relative(site()).generic_u8string())] = readAll(e.path());
            }
        }
        return out;
    }
};

// Together with kBuild12 this covers a file that is changed, unchanged, renamed, removed or new.
// The counts expected in the tests below depend on these two tables.
const Game kBuild11 = {
    {"gta_sa.exe", "MZ game 1.1"},
    {"models/gta3.img", std::string(200000, 'i')},
    {"data/same.dat", "unchanged data"},
    {"data/old.txt", "only in 1.1"},
};
// Against 1.1, three files have content that is already published (gta3.img, same.dat and
// renamed.txt) and two do not (gta_sa.exe and new.txt). Both executables are 11 bytes long, so
// comparing sizes would not reveal the change.
const Game kBuild12 = {
    {"gta_sa.exe", "MZ game 1.2"},                  // changed, same size
    {"models/gta3.img", std::string(200000, 'i')},  // unchanged
    {"data/same.dat", "unchanged data"},            // unchanged
    {"data/renamed.txt", "only in 1.1"},            // the content of a file 1.1 had under another name
    {"data/new.txt", "new in 1.2"},
};

TEST_F(PublishSiteTest, EachBuildGetsAFolderAndSharesUnchangedFilesByHardLink) {
    publishOk("1.1", kBuild11);
    // Kept now because the next publish replaces manifest.json; the copy under builds/ is compared
    // with it later.
    const std::string manifest11 = readAll(siteFile("manifest.json"));
    CommandRun second = publish("1.2", kBuild12);
    ASSERT_EQ(second.code, 0) << second.err;
    EXPECT_TRUE(contains(second.err,
                         "файлы сборки в game/1.2/: связано с файлами прежних сборок — 3, скопировано — 2"))
        << second.err;

    Manifest m = current();
    EXPECT_EQ(m.Version, "1.2");
    EXPECT_EQ(m.FilesURL, "game/1.2/");
    EXPECT_EQ(recordedVersions(), (std::vector<std::string>{"1.1 game/1.1/", "1.2 game/1.2/"}));
    // Each build's signed manifest is kept as it was published: the way back to an earlier build.
    EXPECT_EQ(readAll(siteFile("builds/1.1.json")), manifest11);
    EXPECT_EQ(readAll(siteFile("builds/1.2.json")), readAll(siteFile("manifest.json")));

    // The first build must be whole after the second publish, including data/old.txt, which 1.2 no
    // longer has, because players may still be downloading it.
    for (const auto& [path, content] : kBuild11) {
        EXPECT_EQ(readAll(siteFile("game/1.1/" + path)), content) << "1.1 " << path;
    }
    for (const auto& [path, content] : kBuild12) {
        EXPECT_EQ(readAll(siteFile("game/1.2/" + path)), content) << "1.2 " << path;
    }
    struct Case {
        std::string path12;
        std::string path11;
        bool linked;
    };
    const std::vector<Case> cases = {
        {"models/gta3.img", "models/gta3.img", true},
        {"data/same.dat", "data/same.dat", true},
        {"data/renamed.txt", "data/old.txt", true},
        {"gta_sa.exe", "gta_sa.exe", false},
    };
    for (const Case& c : cases) {
        // Equal content is not enough here: fs::equivalent tells whether both names lead to the
        // same file on disk, which is what a hard link gives. For renamed.txt it shows that the
        // match is made by content and not by path.
        EXPECT_EQ(fs::equivalent(siteFile("game/1.2/" + c.path12), siteFile("game/1.1/" + c.path11)),
                  c.linked)
            << c.path12;
    }
    // A link count of 1 means the file has no other name, so it was copied from the game folder.
    EXPECT_EQ(fs::hard_link_count(siteFile("game/1.2/data/new.txt")), 1u);
    // Nothing temporary is left among the published files.
    for (const auto& [path, content] : siteFiles()) {
        EXPECT_FALSE(contains(path, ".tmp")) << path;
    }
}

TEST_F(PublishSiteTest, WhereNoLinkCanBeMadeTheFilesAreCopied) {
    publishOk("1.1", kBuild11);
    int asked = 0;
    publish::ManifestHooks noLinks;
    // Takes the place of making a hard link and fails each time, as a link between two file
    // systems would.
    noLinks.link = [&](const fs::path&, const fs::path&) {
        ++asked;
        return std::make_error_code(std::errc::cross_device_link);
    };
    CommandRun r = publish("1.2", kBuild12, noLinks);
    ASSERT_EQ(r.code, 0) << r.err;
    // One attempt for each of the three files whose content 1.1 already has. A failed attempt does
    // not stop the next one, and the two files with new content are not tried.
    EXPECT_EQ(asked, 3);
    // The three that could not be linked join the two new ones: 3 + 2 = 5 copies.
    EXPECT_TRUE(contains(r.err, "связано с файлами прежних сборок — 0, скопировано — 5")) << r.err;
    for (const auto& [path, content] : kBuild12) {
        EXPECT_EQ(readAll(siteFile("game/1.2/" + path)), content) << path;
        EXPECT_EQ(fs::hard_link_count(siteFile("game/1.2/" + path)), 1u) << path;
    }
    Manifest m = current();
    ASSERT_EQ(m.Files.size(), kBuild12.size());
    for (const MFile& f : m.Files) {
        // at() throws for a path that kBuild12 does not have, so an unexpected entry in the
        // manifest fails the test too.
        EXPECT_EQ(f.Hash, sha256Hex(kBuild12.at(f.Path))) << f.Path;
    }
}

TEST_F(PublishSiteTest, APublishCutShortBetweenFilesLeavesTheOldManifestInForce) {
    publishOk("1.1", kBuild11);
    const auto before = siteFiles();

    // The manifest and the record are still the old ones while every file is put in place, and a failure
    // on the third file ends the publish there.
    int placed = 0;
    publish::ManifestHooks cut;
    // Called before a file is put in place; a failure returned from here ends the publish. Reading
    // the site at this point shows what a player would get in the middle of a publish.
    cut.beforePlace = [&](std::string_view path) -> Status {
        EXPECT_EQ(readAll(siteFile("manifest.json")), before.at("manifest.json")) << path;
        EXPECT_EQ(readAll(siteFile("builds.json")), before.at("builds.json")) << path;
        // Two files have been let through by now, so the build's folder is left partly filled.
        if (++placed == 3) {
            return fail(fmt::format("обрыв перед {}", path));
        }
        return {};
    };
    CommandRun r = publish("1.2", kBuild12, cut);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.err, "обрыв перед")) << r.err;

    // Every file the old manifest names is there as it was; what the cut build left is in its own folder,
    // which no manifest names, and no temporary file remains.
    auto after = siteFiles();
    for (const auto& [path, content] : before) {
        // Indexing adds an empty entry for a path that has gone, which then differs from the old
        // content and is reported.
        EXPECT_EQ(after[path], content) << path;
    }
    for (const auto& [path, content] : after) {
        EXPECT_TRUE(before.contains(path) || text::startsWith(path, "game/1.2/")) << path;
        EXPECT_FALSE(text::endsWith(path, ".tmp")) << path;
    }
    Manifest m = current();
    EXPECT_EQ(m.Version, "1.1");

    // The same publish run again completes over what the cut one left.
    placed = 0;
    // The files left by the cut run have the content of this build, so they do not count as a
    // change to published files and the version is accepted again.
    publishOk("1.2", kBuild12);
    EXPECT_EQ(current().Version, "1.2");
    for (const auto& [path, content] : kBuild12) {
        EXPECT_EQ(readAll(siteFile("game/1.2/" + path)), content) << path;
    }
}

TEST_F(PublishSiteTest, APublishedFileNeverChangesUnderItsAddress) {
    publishOk("1.1", kBuild11);
    // The same build again: nothing to write, the manifest signed anew.
    CommandRun again = publish("1.1", kBuild11);
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_TRUE(
        contains(again.err, "связано с файлами прежних сборок — 0, скопировано — 0, уже было на месте — 4"))
        << again.err;
    // Publishing the same version again renews its entry in the record and adds no second one.
    EXPECT_EQ(recordedVersions(), (std::vector<std::string>{"1.1 game/1.1/"}));

    // Another content under a version already published is refused before the manifest changes.
    const std::string manifest = readAll(siteFile("manifest.json"));
    // One file out of four differs, which is enough to refuse the whole publish. A client that
    // holds the earlier manifest expects the old hash at that address.
    Game changed = kBuild11;
    changed["data/same.dat"] = "other data";
    CommandRun refused = publish("1.1", changed);
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(
        contains(refused.err, "файл \"data/same.dat\" уже опубликован в game/1.1/ с другим содержимым"))
        << refused.err;
    // Neither the file nor the manifest may change: the old manifest must go on matching the files
    // it names.
    EXPECT_EQ(readAll(siteFile("game/1.1/data/same.dat")), "unchanged data");
    EXPECT_EQ(readAll(siteFile("manifest.json")), manifest);
}

TEST_F(PublishSiteTest, AnExplicitFilesFolderIsStillWrittenInPlace) {
    // The way sites were published before builds had folders of their own: every build into game/.
    CommandRun first = publish("1.1", kBuild11, {}, {"--files-url", "game/"});
    ASSERT_EQ(first.code, 0) << first.err;
    // Given without a slash this time; it must lead to the same folder as "game/" above.
    CommandRun second = publish("1.2", kBuild12, {}, {"--files-url", "game"});
    ASSERT_EQ(second.code, 0) << second.err;
    // The count is 1 because just gta_sa.exe gets other content under a path that 1.1 names. The
    // two unchanged files are not replaced, and data/old.txt has no counterpart in 1.2.
    EXPECT_TRUE(contains(second.err, "внимание: в game/ заменены файлы, которые называет прежняя сборка (1)"))
        << second.err;
    Manifest m = current();
    EXPECT_EQ(m.FilesURL, "game/");
    for (const auto& [path, content] : kBuild12) {
        EXPECT_EQ(readAll(siteFile("game/" + path)), content) << path;
    }
    // Both builds are recorded with the same folder, so a folder in the record does not identify a
    // build by itself.
    EXPECT_EQ(recordedVersions(), (std::vector<std::string>{"1.1 game/", "1.2 game/"}));
}

TEST_F(PublishSiteTest, ReplacingAFileInPlaceLeavesTheEarlierBuildThatSharesItAlone) {
    publishOk("1.1", kBuild11);
    publishOk("1.2", kBuild12);
    // The condition this test rests on: both builds share one file on disk, so writing into it
    // through either name would change it for both.
    ASSERT_TRUE(fs::equivalent(siteFile("game/1.2/data/same.dat"), siteFile("game/1.1/data/same.dat")));
    Game changed = kBuild12;
    changed["data/same.dat"] = "changed in place";
    // Version 1.2.1 is sent into the folder of 1.2 on purpose, since a folder of its own would not
    // replace anything.
    CommandRun r = publish("1.2.1", changed, {}, {"--files-url", "game/1.2/"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readAll(siteFile("game/1.2/data/same.dat")), "changed in place");
    // The new content has to arrive as a new file that takes over the name in game/1.2/. The old
    // file then lives on under its name in game/1.1/.
    EXPECT_EQ(readAll(siteFile("game/1.1/data/same.dat")), "unchanged data");
    EXPECT_EQ(sha256Hex(readAll(siteFile("game/1.1/models/gta3.img"))),
              sha256Hex(kBuild11.at("models/gta3.img")));
}

// A site the release tool laid out before builds had folders of their own: the files in game/, the
// manifest beside them, no record.
TEST_F(PublishSiteTest, ASiteOfTheOldLayoutTakesTheNewBuildBesideItsFiles) {
    CommandRun legacy = publish("1.1", kBuild11, {}, {"--files-url", "game/"});
    ASSERT_EQ(legacy.code, 0) << legacy.err;
    // Removing the record and the stored manifests leaves manifest.json as the one description of
    // the files in game/.
    fs::remove(siteFile("builds.json"));
    fs::remove_all(siteFile("builds"));

    publishOk("1.2", kBuild12);
    EXPECT_EQ(current().FilesURL, "game/1.2/");
    // Unchanged files are linked even though there was no record, so the earlier build was found
    // through the site's current manifest.
    EXPECT_TRUE(fs::equivalent(siteFile("game/1.2/data/same.dat"), siteFile("game/data/same.dat")));
    // The old build joins the record, so that prune can take it away once it is old enough.
    EXPECT_EQ(recordedVersions(), (std::vector<std::string>{"1.1 game/", "1.2 game/1.2/"}));

    // One build is kept, which is 1.2. The folder of 1.1 is game/, which also contains game/1.2/,
    // so prune must go by the files of 1.1 and cannot delete the folder as a whole.
    CommandRun pruned = prune({"--keep", "1"});
    ASSERT_EQ(pruned.code, 0) << pruned.err;
    EXPECT_TRUE(contains(pruned.out, "удалена сборка 1.1 (game/): 4 файла")) << pruned.out;
    auto files = siteFiles();
    // same.dat, gta3.img and renamed.txt were links to files just removed. Deleting one name of a
    // file leaves its data available under the others.
    for (const auto& [path, content] : kBuild12) {
        EXPECT_EQ(files["game/1.2/" + path], content) << path;
    }
    // Below game/ nothing but the new build may remain; files outside it, such as the manifest and
    // the record, are allowed.
    for (const auto& [path, content] : files) {
        EXPECT_TRUE(text::startsWith(path, "game/1.2/") || !text::startsWith(path, "game/")) << path;
    }
}

// Four builds, each with the shared file, its own file and an executable of its own.
Game buildOf(const std::string& version) {
    // shared.dat has the same content in every version, so the builds are tied together by hard
    // links, while the other two files differ from build to build.
    return {{"gta_sa.exe", "MZ " + version},
            {"shared.dat", "in every build"},
            {"own/" + version + ".txt", version}};
}

TEST_F(PublishSiteTest, PruneKeepsTheLastBuildsAndTheCurrentOneAndEveryFileTheCurrentManifestNames) {
    const std::vector<std::string> versions = {"1.0", "1.1", "1.2", "1.3"};
    struct Case {
        const char* name;
        std::string keep;
        // Done to the site after the four publishes, before prune.
        std::function<void(PublishSiteTest&)> before;
        std::set<std::string> removed;  // builds whose folders go
    };
    // A roll-back puts the stored signed manifest of an earlier build back as manifest.json. The
    // record does not change, so the current build is then no longer the last one recorded.
    auto rollBackTo = [](std::string version) {
        return [version](PublishSiteTest& t) {
            ASSERT_TRUE(writeFileAtomic(t.siteFile("manifest.json"),
                                        readAll(t.siteFile("builds/" + version + ".json"))));
        };
    };
    // The last builds of the record stay, and the current one with them. Keeping 1 after a
    // roll-back to 1.1 leaves 1.3 and 1.1, so 1.0 and 1.2 go. Keeping 2 after a roll-back to 1.2
    // leaves 1.2 and 1.3, because the current build is already among the last two.
    const std::vector<Case> cases = {
        {"keep one", "1", {}, {"1.0", "1.1", "1.2"}},
        {"keep two", "2", {}, {"1.0", "1.1"}},
        {"keep all", "4", {}, {}},
        {"keep more than there are", "10", {}, {}},
        {"the current build after a roll-back stays", "1", rollBackTo("1.1"), {"1.0", "1.2"}},
        {"the current build is also among the last", "2", rollBackTo("1.2"), {"1.0", "1.1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Every case publishes the four builds into an empty site, since prune and the roll-back
        // change it.
        fs::remove_all(site(), ec);
        for (const std::string& v : versions) {
            publishOk(v, buildOf(v));
        }
        if (c.before) {
            c.before(*this);
        }
        // Read before prune, so that the files are checked against what players were being given
        // at that moment.
        const Manifest now = current();
        CommandRun r = prune({"--keep", c.keep});
        ASSERT_EQ(r.code, 0) << r.err;

        std::vector<std::string> left;
        for (const std::string& v : versions) {
            const bool gone = c.removed.contains(v);
            // Compared in both directions: a removed build must be reported, and a kept one must
            // not be.
            EXPECT_EQ(contains(r.out, "удалена сборка " + v + " (game/" + v + "/)"), gone) << v << "\n"
                                                                                           << r.out;
            EXPECT_EQ(fs::exists(siteFile("game/" + v)), !gone) << v;
            EXPECT_EQ(fs::exists(siteFile("builds/" + v + ".json")), !gone) << v;
            if (!gone) {
                left.push_back(v + " game/" + v + "/");
                // The kept builds are read in full because their shared.dat was linked with builds
                // that have just been deleted.
                for (const auto& [path, content] : buildOf(v)) {
                    EXPECT_EQ(readAll(siteFile("game/" + v + "/" + path)), content) << v << " " << path;
                }
            }
        }
        // left was filled in the order of publishing, so this also checks that prune keeps the
        // order of the record.
        EXPECT_EQ(recordedVersions(), left);
        for (const MFile& f : now.Files) {
            EXPECT_EQ(sha256Hex(readAll(siteFile(now.FilesURL + f.Path))), f.Hash) << f.Path;
        }
        if (c.removed.empty()) {
            EXPECT_TRUE(contains(r.out, "удалять нечего")) << r.out;
        } else {
            EXPECT_TRUE(contains(r.out, "оставлены сборки: ")) << r.out;
            EXPECT_TRUE(contains(r.out, now.Version + " (текущая)")) << r.out;
        }
    }
}

TEST_F(PublishSiteTest, PruneNeverRemovesAFileTheCurrentManifestNamesEvenInAnOldBuildsFolder) {
    for (const std::string v : {"1.0", "1.1", "1.2"}) {
        publishOk(v, buildOf(v));
    }
    // A manifest signed by hand that takes the executable from 1.0's folder and the rest from 1.2's is
    // what players fetch now; it is no build of the record.
    Manifest mixed = current();
    // With game/ as the common folder a path can reach into any build: "gta_sa.exe" becomes
    // "1.0/gta_sa.exe" and is fetched from game/1.0/, while "shared.dat" becomes "1.2/shared.dat".
    mixed.FilesURL = "game/";
    for (MFile& f : mixed.Files) {
        f.Path = (f.Path == "gta_sa.exe" ? "1.0/" : "1.2/") + f.Path;
    }
    // The launch file has to follow the new path, so that it still names a file of the list.
    mixed.Launch.Exe = "1.0/gta_sa.exe";
    // Checked before signing, so that prune has a valid manifest to work from.
    ASSERT_TRUE(mixed.Validate());
    ASSERT_TRUE(
        writeFileAtomic(siteFile("manifest.json"), Sign(key_, "manifest", json::encode(mixed)).value()));

    CommandRun r = prune({"--keep", "1"});
    ASSERT_EQ(r.code, 0) << r.err;
    // 1.0 has three files. The executable is named by the current manifest and stays, so two are
    // removed.
    EXPECT_TRUE(contains(r.out, "удалена сборка 1.0 (game/1.0/): 2 файла")) << r.out;
    EXPECT_TRUE(contains(r.out, "оставлено файлов — 1: их называют оставшиеся сборки")) << r.out;
    // Nothing in the current manifest points into 1.1, so all three of its files go.
    EXPECT_TRUE(contains(r.out, "удалена сборка 1.1 (game/1.1/): 3 файла")) << r.out;
    EXPECT_EQ(readAll(siteFile("game/1.0/gta_sa.exe")), "MZ 1.0");
    // The folder own/ became empty and is removed as well, while game/1.0/ stays because it still
    // holds the executable.
    EXPECT_FALSE(fs::exists(siteFile("game/1.0/own")));
    EXPECT_FALSE(fs::exists(siteFile("game/1.1")));
    for (const MFile& f : mixed.Files) {
        EXPECT_TRUE(fs::exists(siteFile("game/" + f.Path))) << f.Path;
    }
}

TEST_F(PublishSiteTest, PruneRefusesWhatItCannotJudgeAndRemovesNothing) {
    for (const std::string v : {"1.0", "1.1"}) {
        publishOk(v, buildOf(v));
    }
    // Serves to restore the site before each case, as several of them damage it.
    const auto before = siteFiles();
    const std::string otherKey = EncodePublicKey(GeneratePrivateKey().value().publicKey());
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<void(PublishSiteTest&)> prepare;
        int code;
        std::string message;
    };
    // A wrong or absent --keep gives code 2. A site that cannot be judged, because of a key, a
    // manifest or the record, gives code 1, and the whole prune is refused instead of skipping the
    // doubtful build.
    const std::vector<Case> cases = {
        {"keep zero", {"--keep", "0"}, {}, 2, "\"0\": нужно целое число от 1 до 1000000"},
        {"keep negative", {"--keep", "-1"}, {}, 2, "нужно целое число от 1"},
        {"keep not a number", {"--keep", "two"}, {}, 2, "\"two\": нужно целое число от 1"},
        {"keep missing", {}, {}, 2, "не указан параметр --keep"},
        {"another project's key",
         {"--keep", "1", "--pubkey", otherKey},
         {},
         1,
         "подпись файла не прошла проверку; ничего не удалено"},
        {"no current manifest",
         {"--keep", "1"},
         [](PublishSiteTest& t) {
             fs::rename(t.siteFile("manifest.json"), t.siteFile("manifest.json.away"));
         },
         1,
         "в папке сайта нет manifest.json"},
        {"a stored manifest missing",
         {"--keep", "1"},
         [](PublishSiteTest& t) { fs::rename(t.siteFile("builds/1.0.json"), t.siteFile("builds/1.0.away")); },
         1,
         "сборка \"1.0\": нет её манифеста"},
        {"a damaged record",
         {"--keep", "1"},
         [](PublishSiteTest& t) {
             // This is valid JSON, but "builds" is a number where a list belongs, so it is the
             // shape of the record that is refused.
             ASSERT_TRUE(writeFileAtomic(t.siteFile("builds.json"), "{\"builds\":7}"));
         },
         1,
         "список сборок"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [path, content] : before) {
            // Writing every file back undoes both the renames and the damaged record of the
            // previous case.
            ASSERT_TRUE(writeFileAtomic(siteFile(path), content));
        }
        // The renamed copies are not in the snapshot and have to be removed separately. For a file
        // that is not there, fs::remove just returns false.
        for (const char* away : {"manifest.json.away", "builds/1.0.away"}) {
            fs::remove(siteFile(away));
        }
        if (c.prepare) {
            c.prepare(*this);
        }
        std::vector<std::string> a = {"--site", pathToUtf8(site())};
        a.insert(a.end(), c.args.begin(), c.args.end());
        // The project's key is added unless the case brings its own, so that --pubkey stands once
        // on the command line.
        if (std::find(a.begin(), a.end(), "--pubkey") == a.end()) {
            a.insert(a.end(), {"--pubkey", EncodePublicKey(key_.publicKey())});
        }
        CommandRun r = run(publish::runPrune, a);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        // Removals are reported on stdout, so empty output means that prune did not announce any.
        EXPECT_TRUE(r.out.empty()) << r.out;
        // The files of both builds are read back, so a prune that deleted some of them before
        // refusing would be caught here.
        for (const std::string v : {"1.0", "1.1"}) {
            for (const auto& [path, content] : buildOf(v)) {
                EXPECT_EQ(readAll(siteFile("game/" + v + "/" + path)), content) << v << " " << path;
            }
        }
    }
}

}  // namespace
}  // namespace zarvek
