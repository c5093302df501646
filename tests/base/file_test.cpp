/*
 * Checks that an atomic write either puts the whole new content in place or leaves the target as
 * it was, and that reading a file keeps to a size limit. Several tests put a folder or a link
 * where the temporary file or the target has to go, to make a chosen step fail or go astray. The
 * outcome is then read from the disk through contents, mode bits and folder listings.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/file.h"
#include "support/temp_dir.h"

namespace zarvek {
namespace {

using testing::TempDir;

TEST(WriteFileAtomic, CreatesParentsAndReplacesTheWholeFile) {
    TempDir dir;
    auto path = dir / "a/b/settings.json";
    ASSERT_TRUE(writeFileAtomic(path, "first version, long"));
    // The second text is shorter than the first, so a write into the old file without cutting it
    // would leave a visible tail.
    ASSERT_TRUE(writeFileAtomic(path, "second"));
    EXPECT_EQ(testing::readAll(path), "second");
    EXPECT_FALSE(std::filesystem::exists(dir / "a/b/settings.json.tmp"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(WriteFileAtomic, AFailedWriteLeavesTheOldFileWhole) {
    TempDir dir;
    auto path = dir.write("data/index.json", "old and complete");
    // A folder where the temporary file must go makes the write fail even for root.
    std::filesystem::create_directories(dir / "data/index.json.tmp/x");
    auto r = writeFileAtomic(path, "new");
    EXPECT_FALSE(r);
    EXPECT_EQ(testing::readAll(path), "old and complete");
}

TEST(WriteFileAtomic, AFolderInTheWayIsAnError) {
    TempDir dir;
    std::filesystem::create_directories(dir / "target/inside");
    // The target is a folder with something in it, which a rename cannot replace with a file.
    auto r = writeFileAtomic(dir / "target", "x");
    EXPECT_FALSE(r);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "target/inside"));
}

TEST(WriteFileAtomic, SetsTheModeBitsExactlyWhateverTheUmask) {
    TempDir dir;
    // This umask strips the group and other bits from a new file, so a mode passed only at
    // creation would turn 0755 into 0700. The exact results below need the bits to be set
    // explicitly. The umask belongs to the whole process, hence the restore after the loop.
    mode_t previous = ::umask(0077);
    struct Case {
        AtomicWrite how;
        unsigned mode;
    };
    const Case cases[] = {
        {{0755, TemporaryName::Fixed}, 0755},
        {{0755, TemporaryName::Unique}, 0755},
        {{0600, TemporaryName::Unique}, 0600},
        {{}, 0644},
    };
    // All rows write to the same path, so a mode left over from the file being replaced would show
    // too, for example 0755 where 0600 is asked.
    for (const Case& c : cases) {
        auto path = dir / "bin/ZarvekLauncher";
        ASSERT_TRUE(writeFileAtomic(path, "MZ", c.how));
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
    ::umask(previous);
    // No temporary file of any kind is left beside the target.
    std::vector<std::string> names;
    // The whole folder is listed because the name of a unique temporary file is not known here.
    for (const auto& entry : std::filesystem::directory_iterator(dir / "bin")) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"ZarvekLauncher"});
}

TEST(WriteFileAtomic, ALinkInPlaceOfTheTemporaryFileIsNotFollowed) {
    TempDir dir;
    auto outside = dir.write("outside/secret", "keep me");
    auto path = dir / "data/settings.json";
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::create_symlink(outside, dir / "data/settings.json.tmp");
    // The link sits at the fixed temporary name. Opening that name in the ordinary way would
    // follow it and overwrite the file outside, so the write has to get rid of the link itself.
    ASSERT_TRUE(writeFileAtomic(path, "new settings"));
    EXPECT_EQ(testing::readAll(outside), "keep me");
    EXPECT_EQ(testing::readAll(path), "new settings");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "data/settings.json.tmp")));
}

TEST(WriteFileAtomic, AFailedRenameRemovesTheTemporaryFile) {
    TempDir dir;
    std::filesystem::create_directories(dir / "site/manifest.json/inside");
    // The temporary file can be written here and only the rename fails, as the error text
    // confirms. Both kinds are tried because the cleanup must remove the file under whichever name
    // it was given.
    for (TemporaryName kind : {TemporaryName::Fixed, TemporaryName::Unique}) {
        auto r = writeFileAtomic(dir / "site/manifest.json", "signed", {0644, kind});
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().text().find("не удалось заменить файл"), std::string::npos) << r.error().text();
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir / "site")) {
            names.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(names, std::vector<std::string>{"manifest.json"});
    }
}

TEST(ReadFile, EnforcesTheLimit) {
    TempDir dir;
    auto path = dir.write("f", "12345");
    // The limit is inclusive: five bytes pass a limit of 5. With a limit of 4 the call fails and
    // does not return a shortened text.
    EXPECT_EQ(*readFile(path, 5), "12345");
    EXPECT_FALSE(readFile(path, 4));
    EXPECT_FALSE(readFile(dir / "missing"));
    EXPECT_FALSE(readFile(dir.path()));
}

}  // namespace
}  // namespace zarvek
