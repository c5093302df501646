/*
 * Checks that a Folder keeps its operations inside the directory it was opened on, even when
 * symbolic links, hard links or `..` point elsewhere. The tests share Layout, which builds a root
 * beside an outside tree, with links leading from one to the other. They act through the Folder
 * and then look at the disk with plain filesystem calls, so a wrong answer from Folder cannot hide
 * damage. The last test covers the purely textual helper relativeBelow and needs no files.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "base/file.h"
#include "base/folder.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace zarvek {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// tmp must stay the first member: root and outside are computed from it, and members are
// initialised in the order they are declared.
struct Layout {
    TempDir tmp;
    fs::path root = tmp / "root";
    fs::path outside = tmp / "outside";
    Layout() {
        tmp.write("outside/inner/file", "outside bytes");
        tmp.write("outside/file", "outside bytes");
        tmp.write("root/real/file", "inside bytes");
        fs::create_symlink(outside / "inner", root / "hop");  // a folder of the root that is a link
        fs::create_symlink(outside / "file", root / "real/link");
    }
};

// Every operation through an element that is a link fails, and the place the link points at is untouched.
TEST(Folder, NoOperationPassesThroughALinkOnTheWay) {
    struct Case {
        // Each call is reduced to a bool so that operations with different result types fit one
        // table.
        const char* name;
        std::function<bool(const Folder&)> call;  // true when it succeeded
    };
    // `hop` leads to outside/inner, which really holds `file`, so a call that followed the link
    // would find something to read, change or remove there.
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
        // A fresh layout for each case keeps one operation's effects out of the next. The outside
        // file is made read-only so that makeWritable would have a mode to change.
        Layout l;
        ::chmod((l.outside / "inner/file").c_str(), 0444);
        auto folder = Folder::open(l.root);
        ASSERT_TRUE(folder);
        // Taken after the chmod above, so that the test's own change does not count as a
        // difference.
        const auto before = testing::snapshotTree(l.outside);
        EXPECT_FALSE(c.call(*folder));
        const auto after = testing::snapshotTree(l.outside);
        // The failed result alone is not enough: an operation could report failure and still have
        // changed something outside.
        EXPECT_TRUE(before == after) << testing::treeDifference(before, after);
    }
}

TEST(Folder, ALinkAsTheLastElementIsHandledAsALink) {
    Layout l;
    auto folder = Folder::open(l.root);
    ASSERT_TRUE(folder);
    auto info = folder->info("real/link");
    ASSERT_TRUE(info);
    // The answer describes the link itself; following it would have reported a regular file.
    EXPECT_EQ(info->type, FileType::Symlink);
    EXPECT_FALSE(folder->openRead("real/link"));
    EXPECT_FALSE(folder->makeWritable("real/link"));

    // Opening for writing replaces the link by a file of the folder.
    auto written = folder->openReadWrite("real/link", 0644);
    ASSERT_TRUE(written);
    ASSERT_TRUE(written->writeAll("new"));
    ASSERT_TRUE(written->close());
    EXPECT_FALSE(fs::is_symlink(l.root / "real/link"));
    EXPECT_EQ(testing::readAll(l.root / "real/link"), "new");

    // A second link is needed because real/link has become a regular file by now.
    fs::create_symlink(l.outside / "file", l.root / "real/link2");
    auto created = folder->create("real/link2", 0644);
    ASSERT_TRUE(created);
    EXPECT_FALSE(fs::is_symlink(l.root / "real/link2"));

    // Removal takes the link away, never its target; a tree is removed without descending through links.
    fs::create_symlink(l.outside, l.root / "real/sub-link");
    // One link sits directly in `real` and one two levels down, so the recursive removal meets
    // links both at the top and while descending.
    fs::create_directories(l.root / "real/deeper/more");
    fs::create_symlink(l.outside / "inner", l.root / "real/deeper/more/link");
    // `hop` points at a directory, yet it is removed as a file because the entry itself is a link.
    ASSERT_TRUE(folder->removeFile("hop"));
    ASSERT_TRUE(folder->removeAll("real"));
    EXPECT_FALSE(fs::exists(l.root / "real"));
    EXPECT_TRUE(folder->removeAll("real"));  // missing is fine
    EXPECT_EQ(testing::readAll(l.outside / "file"), "outside bytes");
    EXPECT_EQ(testing::readAll(l.outside / "inner/file"), "outside bytes");
}

// A file that also has a name outside (a hard link) is not written through: it is replaced.
TEST(Folder, AFileWithAnotherNameIsReplacedBeforeWriting) {
    // Both names share one inode, so truncating or writing in place would also change
    // outside/file.
    Layout l;
    ASSERT_EQ(::link((l.outside / "file").c_str(), (l.root / "real/hard").c_str()), 0);
    auto folder = Folder::open(l.root);
    auto opened = folder->openReadWrite("real/hard", 0644);
    ASSERT_TRUE(opened);
    // The replacement starts empty; the old bytes are not copied over, unlike the singly named
    // file in the next test, which keeps its content.
    EXPECT_EQ(*opened->size(), 0);
    ASSERT_TRUE(opened->writeAll("mine"));
    EXPECT_EQ(testing::readAll(l.outside / "file"), "outside bytes");
}

TEST(Folder, WorksLikeThePlainCallsInsideTheFolder) {
    Layout l;
    auto folder = Folder::open(l.root);
    ASSERT_TRUE(folder);
    // Neither `a` nor `a/b` exists yet, so the write has to create the parents too.
    ASSERT_TRUE(folder->writeFileAtomic("a/b/c.json", "{}"));
    EXPECT_EQ(testing::readAll(l.root / "a/b/c.json"), "{}");
    EXPECT_FALSE(fs::exists(l.root / "a/b/c.json.tmp"));
    auto kept = folder->openReadWrite("real/file", 0644);
    ASSERT_TRUE(kept);
    // "inside bytes" is 12 bytes long: a file with a single name is opened with its content kept.
    EXPECT_EQ(*kept->size(), 12);
    ASSERT_TRUE(folder->rename("a/b/c.json", "real/c.json"));
    ::chmod((l.root / "real/c.json").c_str(), 0444);
    EXPECT_TRUE(folder->makeWritable("real/c.json"));
    struct ::stat st {};
    ::stat((l.root / "real/c.json").c_str(), &st);
    // Only the owner's write bit is added: 0444 becomes 0644, not 0666.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The order matters here: `a` still holds `a/b`, so it is refused first and can go only after
    // its child.
    EXPECT_FALSE(folder->removeEmptyFolder("a"));
    ASSERT_TRUE(folder->removeEmptyFolder("a/b"));
    EXPECT_FALSE(folder->removeFile("a"));
    ASSERT_TRUE(folder->removeEmptyFolder("a"));
}

TEST(Folder, RelativeBelowRefusesWhatIsNotStrictlyBelow) {
    struct Case {
        const char* root;
        const char* path;
        const char* relative;  // nullptr: refused
    };
    // `/g2/a` shares the leading characters of `/g` but not a whole path element, and `/g/../a`
    // climbs back out. With an empty root, a relative path comes back unchanged.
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
        if (c.relative == nullptr) {
            EXPECT_FALSE(r) << c.root << " " << c.path;
        } else {
            ASSERT_TRUE(r) << c.root << " " << c.path;
            EXPECT_EQ(r->string(), c.relative);
        }
    }
}

}  // namespace
}  // namespace zarvek
