#include <gtest/gtest.h>

#include "base/file.h"
#include "base/path_text.h"
#include "content/engine.h"
#include "engine_fixture.h"
#include "support/links.h"

namespace zarvek {
namespace {

using testing::GameFolder;
using testing::manifestOf;
using testing::mfile;
using testing::pathsOf;

// Puts the complete content into its partial file, as an earlier run would have left it.
void leavePartial(GameFolder& game, const std::string& content) {
    // The name comes from the content's hash and not from a path, so one partial file serves every
    // path with the same content.
    game.write(".zarvek/tmp/" + sha256Hex(content) + ".part", content);
}

std::filesystem::perms modeOf(const std::filesystem::path& p) {
    return std::filesystem::status(p).permissions();
}

// Read-only as the system has it: mode 0444 here, the read-only attribute on Windows.
void makeReadOnly(const std::filesystem::path& p) {
    std::filesystem::permissions(p, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                        std::filesystem::perms::others_read);
}

TEST(Place, OneContentAtThreePathsMakesTwoCopiesAndOneMove) {
    GameFolder game;
    const std::string content = "shared texture";
    Manifest m = manifestOf({{"a/x.txd", content}, {"b/x.txd", content}, {"c/d/x.txd", content}});
    leavePartial(game, content);
    auto e = game.engine(m);  // no client: a complete partial file needs no request
    ASSERT_TRUE(e->Download(CancelToken::none(), m.Files));
    for (const char* p : {"a/x.txd", "b/x.txd", "c/d/x.txd"}) {
        EXPECT_EQ(game.read(p), content) << p;
        // The temporary name beside each target must be gone, whether the content got there by
        // copy or by move.
        EXPECT_FALSE(game.exists(std::string(p) + ".zarvek-new"));
    }
    // The last path takes the partial file itself, which is why two copies are enough for three
    // paths.
    EXPECT_FALSE(std::filesystem::exists(e->partialPath(sha256Hex(content))));
    Index index = LoadIndex(game.dir);
    ASSERT_EQ(index.Files.size(), 3u);
    for (const auto& [path, entry] : index.Files) {
        EXPECT_EQ(entry.Hash, sha256Hex(content));
        EXPECT_EQ(entry.Size, static_cast<std::int64_t>(content.size()));
    }
    Progress p = e->Progress();
    EXPECT_EQ(p.Stage, "download");
    EXPECT_EQ(p.FilesTotal, 3);
    EXPECT_EQ(p.FilesDone, 3);
    // Progress counts each path, not each distinct content: 3 files of 14 bytes make 42, although
    // nothing was fetched.
    EXPECT_EQ(p.BytesTotal, 3 * static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(p.BytesDone, p.BytesTotal);
    // The next check trusts all three through the index.
    auto again = game.engine(m);
    ASSERT_TRUE(again->Check(CancelToken::none()));
    EXPECT_EQ(again->Progress().BytesTotal, 0);
}

// No partial file is prepared here: zero bytes are complete from the start, but the files and the
// missing "sub" folder still have to be created and indexed.
TEST(Place, EmptyFilesNeedNoRequest) {
    GameFolder game;
    Manifest m = manifestOf({{"empty.log", ""}, {"sub/also-empty", ""}});
    auto e = game.engine(m);
    ASSERT_TRUE(e->Download(CancelToken::none(), m.Files));
    EXPECT_TRUE(game.exists("empty.log"));
    EXPECT_EQ(game.read("sub/also-empty"), "");
    EXPECT_EQ(LoadIndex(game.dir).Files.size(), 2u);
}

TEST(Place, ReplacesAReadOnlyFileAndAnEmptyFolder) {
    GameFolder game;
    Manifest m = manifestOf({{"ro.dat", "new"}, {"was-folder.dat", "file now"}});
    auto ro = game.write("ro.dat", "old content");
    makeReadOnly(ro);
    std::filesystem::create_directories(game.dir / "was-folder.dat");
    leavePartial(game, "new");
    leavePartial(game, "file now");
    auto e = game.engine(m);
    ASSERT_TRUE(e->Download(CancelToken::none(), m.Files));
    EXPECT_EQ(game.read("ro.dat"), "new");
    EXPECT_EQ(game.read("was-folder.dat"), "file now");
}

TEST(Place, AFolderWithContentWhereAFileMustGoFailsNamingThePath) {
    GameFolder game;
    Manifest m = manifestOf({{"data/a.dat", "one"}, {"data/b.dat", "one"}});
    // The player's file makes data/b.dat a folder that can't be replaced. Both paths share one
    // content, so data/a.dat is already placed when the failure comes.
    game.write("data/b.dat/player-file", "keep me");
    leavePartial(game, "one");
    auto e = game.engine(m);
    auto r = e->Download(CancelToken::none(), m.Files);
    ASSERT_FALSE(r);
    // rfind with position 0 is a test for a prefix, because the end of the message depends on the
    // system's own error text.
    EXPECT_EQ(r.error().text().rfind("не удалось заменить файл data/b.dat — закройте игру и повторите (", 0),
              0u)
        << r.error().text();
    EXPECT_EQ(game.read("data/b.dat/player-file"), "keep me");
    EXPECT_EQ(game.read("data/a.dat"), "one");  // the copy made before stays in place and in the index
    EXPECT_TRUE(LoadIndex(game.dir).Files.contains("data/a.dat"));
    EXPECT_FALSE(LoadIndex(game.dir).Files.contains("data/b.dat"));
}

TEST(Place, AFileWhereAFolderMustGoFailsNamingThePath) {
    GameFolder game;
    Manifest m = manifestOf({{"models/cars/a.dff", "car"}});
    // A plain file sits where the parent folder of a.dff must be, so the folder can't be created.
    // The file must survive, and so must the partial file, so that a later run needs no new
    // download.
    game.write("models/cars", "a file of the player");
    leavePartial(game, "car");
    auto r = game.engine(m)->Download(CancelToken::none(), m.Files);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text().rfind("не удалось создать папку для models/cars/a.dff: ", 0), 0u)
        << r.error().text();
    EXPECT_EQ(game.read("models/cars"), "a file of the player");
    EXPECT_TRUE(std::filesystem::exists(game.dir / ".zarvek/tmp" / (sha256Hex("car") + ".part")));
}

TEST(Download, AFileWhereTheStateFolderMustGoIsNoAccessToTheGameFolder) {
    GameFolder game;
    game.write(".zarvek", "not a folder");
    Manifest m = manifestOf({{"a", "x"}});
    auto r = game.engine(m)->Download(CancelToken::none(), m.Files);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text().rfind("нет доступа к папке игры: ", 0), 0u) << r.error().text();
#ifndef _WIN32
    // The player reads the cause in Russian; the system's own words stay for the log.
    EXPECT_EQ(r.error().text(), "нет доступа к папке игры: на пути стоит файл, а не папка");
    EXPECT_NE(r.error().logText().find("на пути стоит файл, а не папка ("), std::string::npos)
        << r.error().logText();
#endif
}

TEST(Download, AnEmptyListCompletesAtOnce) {
    GameFolder game;
    auto e = game.engine(manifestOf({{"a", "x"}}));
    ASSERT_TRUE(e->Download(CancelToken::none(), {}));
    EXPECT_EQ(e->Progress().FilesTotal, 0);
    // The stage is set even when there is nothing to do, so progress never shows a leftover stage
    // from earlier.
    EXPECT_EQ(e->Progress().Stage, "download");
}

TEST(PartBytes, CountsEachContentOnceAndIgnoresOversizedPartials) {
    GameFolder game;
    MFile a = mfile("a", std::string(1000, 'a'));
    MFile a2 = mfile("copy/a", std::string(1000, 'a'));
    MFile b = mfile("b", std::string(10, 'b'));
    MFile c = mfile("c", std::string(50, 'c'));
    game.write(".zarvek/tmp/" + a.Hash + ".part", std::string(400, 'a'));
    game.write(".zarvek/tmp/" + b.Hash + ".part", std::string(11, 'b'));  // larger than the file: thrown away
    auto e = game.engine(manifestOf({}));
    // Only the first content counts: a and copy/a share a hash and one partial file of 400 bytes,
    // b's partial has 11 bytes for a file of 10, and c has none.
    EXPECT_EQ(e->PartBytes({a, a2, b, c}), 400);
    EXPECT_EQ(e->PartBytes({}), 0);
}

TEST(ReplaceFile, MovesOverAFileAndRefusesAFolderWithContent) {
    testing::TempDir dir;
    auto src = dir.write("src", "new");
    auto dst = dir.write("dst", "old");
    ASSERT_TRUE(replaceFile(src, dst));
    EXPECT_EQ(testing::readAll(dst), "new");
    EXPECT_FALSE(std::filesystem::exists(src));

    auto src2 = dir.write("src2", "x");
    dir.write("full/inside", "y");
    // A refused move must leave the source in place, or the only copy of the content would be
    // lost.
    EXPECT_FALSE(replaceFile(src2, dir / "full"));
    EXPECT_TRUE(std::filesystem::exists(src2));
}

TEST(CopyFile, CopiesIntoANewOrEmptiedFile) {
    testing::TempDir dir;
    auto src = dir.write("src", "content");
    // The old text is longer than the new one, so a copy that failed to truncate would leave its
    // tail behind.
    auto dst = dir.write("dst", "much longer old content");
    ASSERT_TRUE(copyFile(src, dst));
    EXPECT_EQ(testing::readAll(dst), "content");
    EXPECT_EQ(testing::readAll(src), "content");
    EXPECT_FALSE(copyFile(dir / "missing", dir / "x"));
    EXPECT_FALSE(copyFile(src, dir / "no/such/folder/x"));
}

// The old build, installed and indexed, then a new build that drops some of its files.
struct Update {
    // In this order the engine is destroyed first, before the manifest and the folder.
    GameFolder game;
    Manifest next;
    std::unique_ptr<Engine> engine;

    Update() {
        Manifest old = manifestOf({{"gta_sa.exe", "game"},
                                   {"mods/old/deep/x.asi", "dropped"},
                                   {"mods/old/y.asi", "dropped too"},
                                   {"mods/keepme.txt", "still listed"},
                                   {"cleo/script.cs", "player keeps these"},
                                   {"Data/Case.DAT", "renamed in case only"}},
                                  "1.0");
        game.write("gta_sa.exe", "game");
        game.write("mods/old/deep/x.asi", "dropped");
        game.write("mods/old/y.asi", "dropped too");
        game.write("mods/keepme.txt", "still listed");
        game.write("cleo/script.cs", "player keeps these");
        game.write("Data/Case.DAT", "renamed in case only");
        // These two files are in neither manifest, so they never enter the index and must survive
        // both Finish and Uninstall.
        game.write("mods/old/player-note.txt", "the player's own file");
        game.write("screens/shot.png", "not ours");
        // Check finds all six files in place and writes them to the index, with no download.
        // EXPECT is used because ASSERT can't return from a constructor.
        EXPECT_TRUE(game.engine(old)->Check(CancelToken::none()));
        // Four of the old paths are missing here as spelled. The Keep pattern holds back
        // cleo/script.cs, and data/case.dat matches Data/Case.DAT apart from letter case, which
        // leaves the two .asi files to delete.
        next = manifestOf(
            {{"gta_sa.exe", "game"}, {"mods/keepme.txt", "still listed"}, {"data/case.dat", "x"}}, "2.0");
        next.Keep = {"cleo/"};
        engine = game.engine(next);
    }
};

TEST(Finish, DeletesFilesTheBuildNoLongerListsAndTheirEmptyFolders) {
    Update u;
    // The name matches no content of the new build; the whole tmp folder has to go, not just
    // partial files that belong to it.
    u.game.write(".zarvek/tmp/" + std::string(64, 'e') + ".part", "another content's partial");
    EXPECT_EQ(u.engine->Finish(), 2);
    EXPECT_FALSE(u.game.exists("mods/old/deep"));  // emptied folder removed
    EXPECT_FALSE(u.game.exists("mods/old/y.asi"));
    // Removal climbs from the deleted file: "deep" is empty and goes, while "old" still holds the
    // note and stays, and so do its parents.
    EXPECT_TRUE(u.game.exists("mods/old/player-note.txt"));  // stops at the first folder with content
    EXPECT_TRUE(u.game.exists("screens/shot.png"));
    EXPECT_TRUE(u.game.exists("cleo/script.cs"));  // kept, though no longer listed
    EXPECT_TRUE(u.game.exists("Data/Case.DAT"));   // listed again under another letter case
    EXPECT_TRUE(u.game.exists("gta_sa.exe"));
    EXPECT_FALSE(u.game.exists(".zarvek/tmp"));
    Index index = LoadIndex(u.game.dir);
    EXPECT_EQ(index.Version, "2.0");
    EXPECT_FALSE(index.Files.contains("mods/old/y.asi"));
    EXPECT_TRUE(index.Files.contains("cleo/script.cs"));
    EXPECT_TRUE(index.Files.contains("Data/Case.DAT"));
    EXPECT_TRUE(std::filesystem::is_directory(u.game.dir));
}

// The deleted file lies directly in the game folder, so the climb through emptied parents would
// start at that very folder and has to stop there.
TEST(Finish, NeverDeletesTheGameFolderItself) {
    GameFolder game;
    Manifest old = manifestOf({{"only.dat", "x"}});
    game.write("only.dat", "x");
    ASSERT_TRUE(game.engine(old)->Check(CancelToken::none()));
    std::filesystem::remove_all(game.dir / ".zarvek");
    Manifest next = manifestOf({{"other.dat", "y"}});
    auto e = game.engine(next);
    // The index is gone now, so nothing is known to delete; write it back without the state folder's help.
    Index index;
    index.Files["only.dat"] = idxEntry{1, 0, sha256Hex("x")};
    // Written after the engine was made. Finish still counts one deletion, so it must see the
    // index as it is on disk by then.
    ASSERT_TRUE(writeFileAtomic(indexPath(game.dir), encodeIndex(index)));
    EXPECT_EQ(e->Finish(), 1);
    EXPECT_TRUE(std::filesystem::is_directory(game.dir));
}

// Paths that an index edited by hand may hold; none of them may delete anything.
TEST(Finish, IndexPathsThatLeaveTheGameFolderDeleteNothing) {
    GameFolder game;
    auto outside = game.tmp.write("outside.txt", "must survive");
    auto sibling = game.tmp.write("game2/x", "must survive");
    game.write(".zarvek/manifest.json", "signed manifest");
    Index index;
    for (const std::string& bad :
         std::vector<std::string>{"../outside.txt", "../game2/x", pathToUtf8(outside), "C:/outside.txt",
                                  "a//../../outside.txt", ".zarvek/manifest.json", ".ZARVEK/manifest.json"}) {
        index.Files[bad] = idxEntry{1, 0, std::string(64, '0')};
    }
    ASSERT_TRUE(writeFileAtomic(indexPath(game.dir), encodeIndex(index)));
    auto e = game.engine(manifestOf({{"a", "b"}}));
    EXPECT_EQ(e->Finish(), 0);
    EXPECT_EQ(testing::readAll(outside), "must survive");
    EXPECT_EQ(testing::readAll(sibling), "must survive");
    EXPECT_EQ(game.read(".zarvek/manifest.json"), "signed manifest");

    EXPECT_EQ(*Uninstall(game.dir), 0);
    EXPECT_EQ(testing::readAll(outside), "must survive");
    EXPECT_EQ(testing::readAll(sibling), "must survive");
}

TEST(Finish, ASymbolicLinkInTheIndexIsRemovedWithoutTouchingItsTarget) {
    if (auto why = testing::symlinksUnavailable()) {
        GTEST_SKIP() << *why;
    }
    GameFolder game;
    auto outside = game.tmp.write("outside.txt", "must survive");
    std::filesystem::permissions(outside, std::filesystem::perms::owner_read);
    const std::filesystem::perms mode = modeOf(outside);
    testing::makeSymlink(outside, game.dir / "link.dat");
    Index index;
    index.Files["link.dat"] = idxEntry{1, 0, std::string(64, '0')};
    ASSERT_TRUE(writeFileAtomic(indexPath(game.dir), encodeIndex(index)));
    EXPECT_EQ(game.engine(manifestOf({{"a", "b"}}))->Finish(), 1);
    EXPECT_FALSE(testing::isSymlink(game.dir / "link.dat"));
    EXPECT_EQ(testing::readAll(outside), "must survive");
    EXPECT_EQ(modeOf(outside), mode);
}

TEST(Uninstall, RemovesIndexedFilesTheStateFolderAndTheEmptiedGameFolder) {
    Update u;
    // With the player's own files out of the way, everything left is indexed or state, so the game
    // folder ends up empty and is removed too.
    std::filesystem::remove(u.game.dir / "mods/old/player-note.txt");
    std::filesystem::remove_all(u.game.dir / "screens");
    auto n = Uninstall(u.game.dir);
    ASSERT_TRUE(n);
    // All six indexed files go, including cleo/script.cs: Uninstall gets no manifest, so the Keep
    // list of the next build doesn't apply.
    EXPECT_EQ(*n, 6);
    EXPECT_FALSE(std::filesystem::exists(u.game.dir));
}

TEST(Uninstall, KeepsThePlayersFilesAndWithThemTheGameFolder) {
    Update u;
    auto n = Uninstall(u.game.dir);
    ASSERT_TRUE(n);
    // The count is again the six indexed files; the state folder is removed as well but isn't
    // counted.
    EXPECT_EQ(*n, 6);
    EXPECT_TRUE(u.game.exists("mods/old/player-note.txt"));
    EXPECT_TRUE(u.game.exists("screens/shot.png"));
    EXPECT_FALSE(u.game.exists("gta_sa.exe"));
    EXPECT_FALSE(u.game.exists("mods/old/deep"));
    EXPECT_FALSE(u.game.exists(".zarvek"));
}

TEST(Uninstall, AnEmptyFolderNameIsRefused) {
    // An empty path must be refused before anything is deleted, since names joined to it would
    // resolve against the current directory.
    auto n = Uninstall("");
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().text(), "папка игры не выбрана");
}

TEST(RemoveEmptyDirs, StopsAtTheGameFolderAndAtFoldersWithContent) {
    GameFolder game;
    std::filesystem::create_directories(game.dir / "a/b/c");
    game.write("a/keep", "x");
    auto e = game.engine(manifestOf({}));
    // Goes up from c to b and removes both, then stops at a, which still holds "keep".
    e->removeEmptyDirs(game.dir / "a/b/c");
    EXPECT_FALSE(game.exists("a/b"));
    EXPECT_TRUE(game.exists("a/keep"));
    std::filesystem::create_directories(game.dir / "empty");
    // The parent here is the game folder itself, so the climb must end after this one folder.
    e->removeEmptyDirs(game.dir / "empty");
    e->removeEmptyDirs(game.dir);
    EXPECT_TRUE(std::filesystem::is_directory(game.dir));
    // A folder whose name only begins with the game folder's is not inside it.
    std::filesystem::create_directories(game.tmp / "game-other");
    e->removeEmptyDirs(game.tmp / "game-other");
    EXPECT_TRUE(std::filesystem::is_directory(game.tmp / "game-other"));
}

}  // namespace
}  // namespace zarvek
