/*
 * Checks that Folder, a handle on a root folder, keeps its operations inside that root even when
 * entries below it are links leading out. Most cases start from a Layout, which builds a root
 * beside an "outside" folder and plants links from one into the other; the test then calls the
 * Folder and verifies that the outside bytes are unchanged. The rest compare Folder with the plain
 * file calls, try Cyrillic names, open and read-only files, and test how relativeBelow splits a
 * path. Link tests skip where the system cannot make the links.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/folder.h"
#include "base/path_text.h"
#include "planted.h"
#include "support/links.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace zarvek {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The two kinds of link a folder can be replaced by: a symbolic link everywhere, a junction (a mount
// point) on Windows.
enum class FolderLink { Symbolic, Junction };

// The test tree. In the root, "hop" leads to outside/inner and "real/link" to outside/file, so
// "hop/file" would reach outside/inner/file if links were followed.
struct Layout {
    // Declared first because root and outside are computed from it, and members are initialised in
    // the order of declaration.
    TempDir tmp;
    fs::path root = tmp / "root";
    fs::path outside = tmp / "outside";
    std::string noLinks;  // why the system could not make the links, for a test that skips

    explicit Layout(FolderLink kind = FolderLink::Symbolic) {
        tmp.write("outside/inner/file", "outside bytes");
        tmp.write("outside/file", "outside bytes");
        tmp.write("root/real/file", "inside bytes");
        // A folder of the root that is a link.
        noLinks = kind == FolderLink::Symbolic ? testing::plantSymlink(outside / "inner", root / "hop")
                                               : testing::makeJunction(outside / "inner", root / "hop");
        // The second link is tried only after the first succeeded, so noLinks keeps the first
        // reason. It is symbolic for both kinds, since a junction can stand for a folder but not
        // for a file.
        if (noLinks.empty()) {
            noLinks = testing::plantSymlink(outside / "file", root / "real/link");
        }
    }
};

// A macro and not a function, because GTEST_SKIP returns from the function it is written in, which
// has to be the one using the layout.
#define SKIP_WITHOUT_LINKS(layout)                                                 \
    if (!(layout).noLinks.empty()) {                                               \
        GTEST_SKIP() << "this system cannot make the links: " << (layout).noLinks; \
    }

// Every operation through an element that is a link fails, and the place the link points at is untouched.
void expectNothingPassesThrough(FolderLink kind) {
    // One operation per row. The "hop" rows meet the link before the last element; the last two
    // rows try to leave the root by ".." and by an absolute path.
    struct Case {
        const char* name;
        std::function<bool(const Folder&)> call;  // true when it succeeded
    };
    const Case cases[] = {
        {"folder", [](const Folder& f) { return f.folder("hop").has_value(); }},
        {"folder created", [](const Folder& f) { return f.folder("hop/new", Missing::Create).has_value(); }},
        {"read", [](const Folder& f) { return f.openRead("hop/file").has_value(); }},
        {"create", [](const Folder& f) { return f.create("hop/file", 0644).has_value(); }},
        {"read and write", [](const Folder& f) { return f.openReadWrite("hop/file", 0644).has_value(); }},
        {"info", [](const Folder& f) { return f.info("hop/file").has_value(); }},
        {"make writable", [](const Folder& f) { return f.makeWritable("hop/file"); }},
        {"remove", [](const Folder& f) { return f.removeFile("hop/file").has_value(); }},
        {"remove folder", [](const Folder& f) { return f.removeEmptyFolder("hop/x").has_value(); }},
        {"rename from", [](const Folder& f) { return f.rename("hop/file", "real/moved").has_value(); }},
        {"rename to", [](const Folder& f) { return f.rename("real/file", "hop/file").has_value(); }},
        {"atomic write", [](const Folder& f) { return f.writeFileAtomic("hop/file", "x").has_value(); }},
        {"climb out", [](const Folder& f) { return f.create("../outside/file", 0644).has_value(); }},
        {"absolute", [](const Folder& f) { return f.create("/tmp/zarvek-absolute", 0644).has_value(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, so a change made by one operation cannot hide or cause a
        // failure in the next.
        Layout l(kind);
        SKIP_WITHOUT_LINKS(l);
        // Read-only beforehand, so that a makeWritable which went through the link would be seen.
        testing::setReadOnly(l.outside / "inner/file");
        auto folder = Folder::open(l.root);
        ASSERT_TRUE(folder);
        // The whole outside tree is compared before and after: a refused call that still created,
        // changed or removed something there fails the test.
        const auto before = testing::snapshotTree(l.outside);
        EXPECT_FALSE(c.call(*folder));
        const auto after = testing::snapshotTree(l.outside);
        EXPECT_TRUE(before == after) << testing::treeDifference(before, after);
        EXPECT_TRUE(testing::isReadOnly(l.outside / "inner/file"));
    }
}

TEST(Folder, NoOperationPassesThroughASymbolicLinkOnTheWay) {
    expectNothingPassesThrough(FolderLink::Symbolic);
}

TEST(Folder, NoOperationPassesThroughAJunctionOnTheWay) {
    expectNothingPassesThrough(FolderLink::Junction);
}

TEST(Folder, ALinkAsTheLastElementIsHandledAsALink) {
    Layout l;
    SKIP_WITHOUT_LINKS(l);
    auto folder = Folder::open(l.root);
    ASSERT_TRUE(folder);
    // Looking at a link as the last element is allowed and describes the link, in contrast to a
    // link on the way, where the look is refused.
    auto info = folder->info("real/link");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->type, FileType::Symlink);
    // Reading must neither follow the link nor replace it, so refusal is what remains.
    EXPECT_FALSE(folder->openRead("real/link"));
    EXPECT_FALSE(folder->makeWritable("real/link"));

    // Opening for writing replaces the link by a file of the folder.
    auto written = folder->openReadWrite("real/link", 0644);
    ASSERT_TRUE(written);
    ASSERT_TRUE(written->writeAll("new"));
    ASSERT_TRUE(written->close());
    EXPECT_FALSE(testing::isSymlink(l.root / "real/link"));
    EXPECT_EQ(testing::readAll(l.root / "real/link"), "new");

    // A second name is needed, since "real/link" has just become a regular file.
    ASSERT_EQ(testing::plantSymlink(l.outside / "file", l.root / "real/link2"), "");
    auto created = folder->create("real/link2", 0644);
    ASSERT_TRUE(created);
    EXPECT_FALSE(testing::isSymlink(l.root / "real/link2"));

    // Removal takes the link away, never its target; a tree is removed without descending through links.
    ASSERT_EQ(testing::plantSymlink(l.outside, l.root / "real/sub-link"), "");
    // This puts a link two levels down as well, so the rule is tested at depth and not just for
    // direct children of the removed folder.
    fs::create_directories(l.root / "real/deeper/more");
    ASSERT_EQ(testing::plantSymlink(l.outside / "inner", l.root / "real/deeper/more/link"), "");
    // "hop" points at a folder but is itself a link, so removeFile takes it.
    ASSERT_TRUE(folder->removeFile("hop"));
    ASSERT_TRUE(folder->removeAll("real"));
    EXPECT_FALSE(fs::exists(l.root / "real"));
    EXPECT_TRUE(folder->removeAll("real"));  // missing is fine
    // Both targets are read at the end, after the writes and the removals, so damage from any step
    // above shows here.
    EXPECT_EQ(testing::readAll(l.outside / "file"), "outside bytes");
    EXPECT_EQ(testing::readAll(l.outside / "inner/file"), "outside bytes");
}

// A file that also has a name outside (a hard link) is not written through: it is replaced.
TEST(Folder, AFileWithAnotherNameIsReplacedBeforeWriting) {
    Layout l;
    // Both names share one file, so writing in place under "real/hard" would change outside/file
    // too. No link type gives this away; the entry looks like a regular file.
    ASSERT_EQ(testing::makeHardLink(l.outside / "file", l.root / "real/hard"), "");
    auto folder = Folder::open(l.root);
    auto opened = folder->openReadWrite("real/hard", 0644);
    ASSERT_TRUE(opened);
    // Zero, not the 13 bytes of "outside bytes": the name now belongs to a new, empty file.
    EXPECT_EQ(*opened->size(), 0);
    ASSERT_TRUE(opened->writeAll("mine"));
    EXPECT_EQ(testing::readAll(l.outside / "file"), "outside bytes");
}

TEST(Folder, WorksLikeThePlainCallsInsideTheFolder) {
    Layout l;
    auto folder = Folder::open(l.root);
    ASSERT_TRUE(folder);
    // Neither "a" nor "a/b" exists yet, so the write has to create both.
    ASSERT_TRUE(folder->writeFileAtomic("a/b/c.json", "{}"));
    EXPECT_EQ(testing::readAll(l.root / "a/b/c.json"), "{}");
    EXPECT_FALSE(fs::exists(l.root / "a/b/c.json.tmp"));
    auto kept = folder->openReadWrite("real/file", 0644);
    ASSERT_TRUE(kept);
    // A file with a single name keeps its content when opened for writing: "inside bytes" is 12
    // bytes long.
    EXPECT_EQ(*kept->size(), 12);
    // Moves the file to another folder, which leaves "a/b" empty for the removals below.
    ASSERT_TRUE(folder->rename("a/b/c.json", "real/c.json"));
    testing::setReadOnly(l.root / "real/c.json");
    EXPECT_TRUE(folder->makeWritable("real/c.json"));
    EXPECT_FALSE(testing::isReadOnly(l.root / "real/c.json"));
#ifndef _WIN32
    EXPECT_EQ(
        fs::status(l.root / "real/c.json").permissions() & fs::perms::mask,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
#endif
    // The order matters: "a" still holds "b" and is refused, then "a/b" goes, and after that "a"
    // is empty and can go too.
    EXPECT_FALSE(folder->removeEmptyFolder("a"));
    ASSERT_TRUE(folder->removeEmptyFolder("a/b"));
    EXPECT_FALSE(folder->removeFile("a"));
    ASSERT_TRUE(folder->removeEmptyFolder("a"));
}

// The folder's look at an entry and the plain one agree on every field, for each kind of entry (a link
// only where the system could make one).
TEST(Folder, InfoTellsWhatThePlainLookTellsOfTheSameEntry) {
    Layout l;
    // A time with a fraction of a second, which both looks must keep.
    const auto fraction =
        std::chrono::duration_cast<fs::file_time_type::duration>(std::chrono::microseconds(123457));
    // Adds 0.123457 seconds to the current time. A look that dropped the fraction would then
    // disagree with one that kept it.
    fs::last_write_time(l.root / "real/file", fs::last_write_time(l.root / "real/file") + fraction);
    auto folder = Folder::open(l.root);
    ASSERT_TRUE(folder);
    struct Case {
        const char* name;
        FileType type;
    };
    std::vector<Case> cases = {{"real/file", FileType::Regular}, {"real", FileType::Directory}};
    if (l.noLinks.empty()) {
        cases.push_back({"real/link", FileType::Symlink});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto inside = folder->info(c.name);
        // The plain call must not follow links, or the link row would compare the link with its
        // target.
        auto plain = fileInfo(l.root / c.name, Links::DoNotFollow);
        ASSERT_TRUE(inside) << inside.error().text();
        ASSERT_TRUE(plain) << plain.error().text();
        EXPECT_EQ(inside->type, c.type);
        EXPECT_EQ(plain->type, c.type);
        EXPECT_EQ(inside->size, plain->size);
        EXPECT_EQ(inside->mtimeNanos, plain->mtimeNanos);
    }
    EXPECT_EQ(folder->info("real/file")->size, 12);
    // The skip comes last, so the first two rows have already been checked and their failures
    // still count.
    if (!l.noLinks.empty()) {
        GTEST_SKIP() << "the file and the folder agree; the link row needs a link, which this system cannot "
                        "make: "
                     << l.noLinks;
    }
}

TEST(Folder, AJunctionAsTheLastElementIsHandledAsALink) {
    Layout l(FolderLink::Junction);
    SKIP_WITHOUT_LINKS(l);
    auto folder = Folder::open(l.root);
    ASSERT_TRUE(folder);
    auto info = folder->info("hop");
    ASSERT_TRUE(info);
    // A junction is reported with the same type as a symbolic link, so callers need one test for
    // both.
    EXPECT_EQ(info->type, FileType::Symlink);
    EXPECT_FALSE(folder->removeEmptyFolder("hop"));  // a link, not a folder of ours

    // Writing under the name replaces the junction by a file; removal takes a junction away as a link.
    auto written = folder->openReadWrite("hop", 0644);
    ASSERT_TRUE(written) << written.error().text();
    ASSERT_TRUE(written->close());
    EXPECT_FALSE(testing::isSymlink(l.root / "hop"));
    // "hop" is a plain file by now, so new junctions are made: one inside the tree that removeAll
    // takes away, one directly in the root for removeFile.
    ASSERT_EQ(testing::makeJunction(l.outside / "inner", l.root / "real/junction"), "");
    ASSERT_EQ(testing::makeJunction(l.outside, l.root / "top-junction"), "");
    ASSERT_TRUE(folder->removeFile("top-junction"));
    // exists() on the path alone would follow the junction and tell about its target;
    // symlink_status asks about the entry itself.
    EXPECT_FALSE(fs::exists(fs::symlink_status(l.root / "top-junction")));
    ASSERT_TRUE(folder->removeAll("real"));
    EXPECT_FALSE(fs::exists(l.root / "real"));
    EXPECT_EQ(testing::readAll(l.outside / "file"), "outside bytes");
    EXPECT_EQ(testing::readAll(l.outside / "inner/file"), "outside bytes");
}

TEST(Folder, CyrillicNamesRoundTripThroughCreateListAndRename) {
    TempDir tmp;
    // Names go through pathFromUtf8 because a path built from a narrow string on Windows is read
    // in the local code page, not as UTF-8.
    const fs::path games = tmp.path() / pathFromUtf8("Игры");
    auto folder = Folder::open(games, Missing::Create);
    ASSERT_TRUE(folder) << folder.error().text();
    {
        // The scope ends the lives of the inner folder and the file before the tree is renamed and
        // removed through the outer one. Both missing levels are created in one call.
        auto mods = folder->folder(pathFromUtf8("Зарвек/моды"), Missing::Create);
        ASSERT_TRUE(mods) << mods.error().text();
        // The emoji lies outside the basic plane and takes two UTF-16 units on Windows, which a
        // conversion unit by unit would break.
        auto file = mods->create(pathFromUtf8("файл 🎮.txt"), 0644);
        ASSERT_TRUE(file) << file.error().text();
        ASSERT_TRUE(file->writeAll("содержимое"));
        ASSERT_TRUE(file->close());
    }
    ASSERT_TRUE(folder->writeFileAtomic(pathFromUtf8("Зарвек/настройки.json"), "{}"));

    ASSERT_TRUE(
        folder->rename(pathFromUtf8("Зарвек/моды/файл 🎮.txt"), pathFromUtf8("Зарвек/переименован.txt")));
    auto info = folder->info(pathFromUtf8("Зарвек/переименован.txt"));
    ASSERT_TRUE(info) << info.error().text();
    // Sizes count bytes, not letters: the ten Cyrillic letters take 20 bytes in UTF-8.
    EXPECT_EQ(info->size, static_cast<std::int64_t>(std::string("содержимое").size()));

    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(games)) {
        // The generic form has "/" between elements on Windows too, so one list of expected names
        // serves both platforms.
        names.push_back(pathToUtf8(entry.path().lexically_relative(games).generic_u8string()));
    }
    // Directory iteration has no defined order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Зарвек", "Зарвек/моды", "Зарвек/настройки.json",
                                               "Зарвек/переименован.txt"}));
    EXPECT_EQ(testing::readAll(games / pathFromUtf8("Зарвек/переименован.txt")), "содержимое");

    ASSERT_TRUE(folder->removeAll(pathFromUtf8("Зарвек")));
    EXPECT_TRUE(fs::is_empty(games));
}

// As on POSIX systems, a file that someone still holds open is replaced and removed under its name, and
// the name is free at once (on Windows 10 and later through the POSIX forms of rename and delete).
TEST(Folder, AFileStillOpenIsReplacedAndRemoved) {
    if (std::string wine = testing::wineVersion(); !wine.empty()) {
        GTEST_SKIP() << "Wine " << wine << " has no POSIX-style rename or delete of a file open elsewhere";
    }
    Layout l;
    auto folder = Folder::open(l.root);
    ASSERT_TRUE(folder);
    // This handle stays open across the replacement below and belongs to the old file, not to the
    // name.
    auto old = folder->openRead("real/file");
    ASSERT_TRUE(old);
    ASSERT_TRUE(folder->writeFileAtomic("real/file", "replaced"));
    EXPECT_EQ(testing::readAll(l.root / "real/file"), "replaced");
    char buffer[32];
    // The old handle still reads the old 12 bytes, although the name already gives "replaced".
    auto n = old->read(buffer, sizeof buffer);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string_view(buffer, *n), "inside bytes");

    // Opened again so that the removal, too, meets a file in use.
    auto current = folder->openRead("real/file");
    ASSERT_TRUE(current);
    ASSERT_TRUE(folder->removeFile("real/file"));
    // Creating under the same name straight away shows that the deleted file does not hold it
    // until its reader closes.
    auto again = folder->create("real/file", 0644);
    ASSERT_TRUE(again) << again.error().text();
    ASSERT_TRUE(again->writeAll("third"));
    ASSERT_TRUE(again->close());
    EXPECT_EQ(testing::readAll(l.root / "real/file"), "third");
}

TEST(Folder, AReadOnlyFileIsRemovedAndRenamedOverLikeAnyOther) {
    Layout l;
    auto folder = Folder::open(l.root);
    ASSERT_TRUE(folder);
    testing::setReadOnly(l.root / "real/file");
    ASSERT_TRUE(folder->removeFile("real/file"));
    EXPECT_FALSE(fs::exists(l.root / "real/file"));

    // The first half removed the file, so it is written again as a read-only target for the
    // rename.
    l.tmp.write("root/real/file", "read-only");
    testing::setReadOnly(l.root / "real/file");
    l.tmp.write("root/new", "fresh");
    ASSERT_TRUE(folder->rename("new", "real/file"));
    EXPECT_EQ(testing::readAll(l.root / "real/file"), "fresh");
}

TEST(Folder, RelativeBelowRefusesWhatIsNotStrictlyBelow) {
    struct Case {
        const char* root;
        const char* path;
        const char* relative;  // nullptr: refused
    };
    // "/g2/a" shares its first letters with "/g" but not a whole element, and "/g/../a" climbs out
    // again, so both are refused. A trailing slash on the root changes nothing, and an empty root
    // leaves a relative path as it is.
    const Case cases[] = {
        {"/g", "/g/.zarvek/tmp/x.part", ".zarvek/tmp/x.part"},
        {"/g/", "/g/a", "a"},
        {"/g", "/g", nullptr},
        {"/g", "/g2/a", nullptr},
        {"/g", "/g/../a", nullptr},
        {"/g", "/a", nullptr},
        {"", "ZarvekLauncher.new", "ZarvekLauncher.new"},
    };
    for (const Case& c : cases) {
        auto r = relativeBelow(c.root, c.path);
        // The root itself is refused as well: there is no relative name left to give an operation.
        if (c.relative == nullptr) {
            EXPECT_FALSE(r) << c.root << " " << c.path;
        } else {
            ASSERT_TRUE(r) << c.root << " " << c.path;
            EXPECT_EQ(*r, pathFromUtf8(c.relative));
        }
    }
}

}  // namespace
}  // namespace zarvek
