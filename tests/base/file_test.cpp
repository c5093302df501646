/*
 * Checks writeFileAtomic, which writes a temporary file beside the target and renames it into
 * place, and the size limit of readFile. The tests put obstacles where the temporary file, the
 * target or a parent folder must go, then look at three things: the old content, the error text
 * and what is left in the folder. The temporary name is either fixed, the target's name with
 * ".tmp", or unique.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/file.h"
#include "base/path_text.h"
#include "base/text.h"
#include "planted.h"
#include "support/links.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>  // the umask, which only POSIX systems have
#endif

namespace zarvek {
namespace {

using testing::TempDir;

// Names come in whatever order the system lists them, so callers compare with a single expected
// name.
std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(pathToUtf8(entry.path().filename()));
    }
    return names;
}

TEST(WriteFileAtomic, CreatesParentsAndReplacesTheWholeFile) {
    TempDir dir;
    auto path = dir / "a/b/settings.json";
    ASSERT_TRUE(writeFileAtomic(path, "first version, long"));
    // Shorter than the first text, so a write that did not replace the whole file would leave a
    // tail behind.
    ASSERT_TRUE(writeFileAtomic(path, "second"));
    EXPECT_EQ(testing::readAll(path), "second");
    EXPECT_FALSE(std::filesystem::exists(dir / "a/b/settings.json.tmp"));
#ifndef _WIN32
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::mask,
              std::filesystem::perms(0644));
#endif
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
    // The target is a folder with content, which a rename cannot replace by a file.
    std::filesystem::create_directories(dir / "target/inside");
    auto r = writeFileAtomic(dir / "target", "x");
    EXPECT_FALSE(r);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "target/inside"));
}

TEST(WriteFileAtomic, SetsTheModeBitsExactlyWhateverTheUmask) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has neither permission bits nor a umask";
#else
    TempDir dir;
    // Under this umask a mode passed only at creation would be cut from 0755 to 0700, so the bits
    // have to be set separately.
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
    for (const Case& c : cases) {
        // One path serves all the rows, so each later row also shows that replacing a file brings
        // the new mode and does not keep the old one.
        auto path = dir / "bin/ZarvekLauncher";
        ASSERT_TRUE(writeFileAtomic(path, "MZ", c.how));
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mask drops the file type that st_mode also carries.
        EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
    ::umask(previous);
    // No temporary file of any kind is left beside the target.
    EXPECT_EQ(namesIn(dir / "bin"), std::vector<std::string>{"ZarvekLauncher"});
#endif
}

TEST(WriteFileAtomic, ALinkInPlaceOfTheTemporaryFileIsNotFollowed) {
    TempDir dir;
    auto outside = dir.write("outside/secret", "keep me");
    auto path = dir / "data/settings.json";
    std::filesystem::create_directories(path.parent_path());
    if (std::string why = testing::plantSymlink(outside, dir / "data/settings.json.tmp"); !why.empty()) {
        GTEST_SKIP() << "this system cannot make a symbolic link: " << why;
    }
    // The link sits under the fixed temporary name; writing through it would overwrite the outside
    // file.
    ASSERT_TRUE(writeFileAtomic(path, "new settings"));
    EXPECT_EQ(testing::readAll(outside), "keep me");
    EXPECT_EQ(testing::readAll(path), "new settings");
    EXPECT_FALSE(testing::isSymlink(dir / "data/settings.json.tmp"));
    EXPECT_EQ(namesIn(dir / "data"), std::vector<std::string>{"settings.json"});
}

TEST(WriteFileAtomic, AFailedRenameRemovesTheTemporaryFile) {
    TempDir dir;
    std::filesystem::create_directories(dir / "site/manifest.json/inside");
    // A unique temporary name cannot be predicted, so the test lists the whole folder to find
    // leftovers of either kind.
    for (TemporaryName kind : {TemporaryName::Fixed, TemporaryName::Unique}) {
        auto r = writeFileAtomic(dir / "site/manifest.json", "signed", {0644, kind});
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().text().find("не удалось заменить файл"), std::string::npos) << r.error().text();
        EXPECT_EQ(namesIn(dir / "site"), std::vector<std::string>{"manifest.json"});
    }
}

TEST(WriteFileAtomic, AParentThatCannotBeMadeIsNamedWithTheSystemsReason) {
    TempDir dir;
    auto blocker = dir.write("blocker", "a file where a folder must go");
    auto r = writeFileAtomic(blocker / "sub/settings.json", "{}");
    ASSERT_FALSE(r);
    const std::string prefix = "не удалось создать папку " + pathToUtf8(blocker / "sub") + ": ";
    ASSERT_TRUE(r.error().text().starts_with(prefix)) << r.error().text();
    // The system's words vary, so the test asks for no more than a non-empty reason in valid
    // UTF-8.
    const std::string reason = r.error().text().substr(prefix.size());
    EXPECT_FALSE(reason.empty());
    EXPECT_TRUE(text::validUtf8(reason)) << reason;
}

TEST(ReadFile, EnforcesTheLimit) {
    TempDir dir;
    auto path = dir.write("f", "12345");
    // The limit is inclusive: five bytes pass a limit of 5 and fail a limit of 4.
    EXPECT_EQ(*readFile(path, 5), "12345");
    EXPECT_FALSE(readFile(path, 4));
    EXPECT_FALSE(readFile(dir / "missing"));
    EXPECT_FALSE(readFile(dir.path()));
}

}  // namespace
}  // namespace zarvek
