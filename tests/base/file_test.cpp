#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "base/file.h"
#include "support/temp_dir.h"

namespace zarvek {
namespace {

using testing::TempDir;

TEST(WriteFileAtomic, CreatesParentsAndReplacesTheWholeFile) {
    TempDir dir;
    auto path = dir / "a/b/settings.json";
    ASSERT_TRUE(writeFileAtomic(path, "first version, long"));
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
    auto r = writeFileAtomic(dir / "target", "x");
    EXPECT_FALSE(r);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "target/inside"));
}

TEST(ReadFile, EnforcesTheLimit) {
    TempDir dir;
    auto path = dir.write("f", "12345");
    EXPECT_EQ(*readFile(path, 5), "12345");
    EXPECT_FALSE(readFile(path, 4));
    EXPECT_FALSE(readFile(dir / "missing"));
    EXPECT_FALSE(readFile(dir.path()));
}

}  // namespace
}  // namespace zarvek
