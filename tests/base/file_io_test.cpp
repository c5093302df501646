/*
 * Checks the open file handle, the metadata calls and the rename, remove and flush operations
 * against real files, with a new temporary folder for each test. Results are confirmed by a second
 * route where possible, such as reading the file back by its path or asking the file system for
 * its mode. Expected reasons come from systemErrorText, so the tests compare error codes without
 * spelling out the system's wording.
 */
#include "base/file_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>

#include "base/file.h"
#include "support/temp_dir.h"

namespace zarvek {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// The buffer starts at the size asked for and is cut to the count that was read, so a read near
// the end of the file gives a shorter string. A failed read is recorded as a test failure and
// gives an empty string.
std::string readAt(File& file, std::size_t size, std::int64_t offset) {
    std::string out(size, '\0');
    auto n = file.readAt(out.data(), size, offset);
    EXPECT_TRUE(n) << n.error().text();
    out.resize(n ? *n : 0);
    return out;
}

// symlink_status looks at the path itself, so a link would report its own bits and not those of
// its target.
fs::perms modeOf(const fs::path& path) {
    return fs::symlink_status(path).permissions() & fs::perms::mask;
}

TEST(File, WritesAtOffsetsAndReadsThemBack) {
    TempDir dir;
    auto file = File::openReadWrite(dir / "part", 0644);
    ASSERT_TRUE(file) << file.error().text();
    // The second word goes in first, at offset 6 of an empty file. The six bytes of "hello " then
    // fill the gap before it exactly, which shows that each write goes to its offset and not to
    // the end of the previous one.
    ASSERT_TRUE(file->writeAllAt("world", 6));
    ASSERT_TRUE(file->writeAllAt("hello ", 0));
    EXPECT_EQ(readAt(*file, 64, 0), "hello world");
    EXPECT_EQ(readAt(*file, 3, 6), "wor");
    EXPECT_EQ(readAt(*file, 8, 11), "");  // at the end
    // A failed size call turns into -1, which no real file size can equal.
    EXPECT_EQ(file->size().value_or(-1), 11);

    char buffer[8];
    ASSERT_TRUE(file->readExactlyAt(buffer, 5, 6));
    EXPECT_EQ(std::string_view(buffer, 5), "world");
    // "world" takes bytes 6 to 10, so a sixth byte from offset 6 lies past the end. Where readAt
    // would return the shorter count, readExactlyAt must fail, and it reports EIO.
    auto past = file->readExactlyAt(buffer, 6, 6);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().text(), systemErrorText(EIO));
    ASSERT_TRUE(file->close());
    EXPECT_EQ(testing::readAll(dir / "part"), "hello world");
}

TEST(File, TruncateCutsAndExtendsWithZeros) {
    TempDir dir;
    auto file = File::openReadWrite(dir / "part", 0644);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->writeAll("abcdef"));
    ASSERT_TRUE(file->truncate(3));
    EXPECT_EQ(file->size().value_or(-1), 3);
    ASSERT_TRUE(file->truncate(5));
    // Bytes 3 and 4 must be zeros and not the old "de". The length 5 is given because a string
    // built from the literal alone would stop at the first zero byte.
    EXPECT_EQ(readAt(*file, 16, 0), std::string("abc\0\0", 5));
}

TEST(File, CreateEmptiesOpenReadWriteKeepsAndAppendAdds) {
    TempDir dir;
    auto path = dir.write("f", "old content");
    {
        // Each handle lives in its own block, so it is closed before the path is opened again or
        // read back.
        auto kept = File::openReadWrite(path, 0644);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->size().value_or(-1), 11);
    }
    {
        auto appended = File::openAppend(path, 0644);
        ASSERT_TRUE(appended);
        ASSERT_TRUE(appended->writeAll("!"));
    }
    EXPECT_EQ(testing::readAll(path), "old content!");
    {
        auto created = File::create(path, 0644);
        ASSERT_TRUE(created);
        // Three bytes replace twelve, so any old content that create had kept would show after
        // "new".
        ASSERT_TRUE(created->writeAll("new"));
        ASSERT_TRUE(created->flush());
    }
    EXPECT_EQ(testing::readAll(path), "new");
}

TEST(File, NewFilesGetThePermissionBitsAsked) {
    TempDir dir;
    // Both modes give nothing to group or others, so a usual umask such as 022 takes no bit away
    // and the result can be compared exactly.
    ASSERT_TRUE(File::create(dir / "exe", 0700));
    ASSERT_TRUE(File::openReadWrite(dir / "part", 0600));
    EXPECT_EQ(modeOf(dir / "exe"), fs::perms::owner_all);
    EXPECT_EQ(modeOf(dir / "part"), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(File, ReadsSequentiallyToTheEnd) {
    TempDir dir;
    auto file = File::openRead(dir.write("f", "0123456789"));
    ASSERT_TRUE(file);
    // The buffer is smaller than the ten bytes in the file, so the loop needs several reads. A
    // count of zero means the end and not an error.
    char buffer[4];
    std::string all;
    for (;;) {
        auto n = file->read(buffer, sizeof buffer);
        ASSERT_TRUE(n);
        if (*n == 0) {
            break;
        }
        all.append(buffer, *n);
    }
    EXPECT_EQ(all, "0123456789");
}

TEST(File, MovingHandsTheHandleOverAndCloseIsOnce) {
    TempDir dir;
    auto opened = File::create(dir / "f", 0644);
    ASSERT_TRUE(opened);
    File moved = std::move(*opened);
    // The result still holds the File that was moved from, and it must know that it owns nothing.
    // Otherwise two objects would close the same handle.
    EXPECT_FALSE(opened->isOpen());
    EXPECT_TRUE(moved.isOpen());
    ASSERT_TRUE(moved.writeAll("x"));
    EXPECT_TRUE(moved.close());
    EXPECT_FALSE(moved.isOpen());
    EXPECT_TRUE(moved.close());  // a closed file closes again without error
}

TEST(FileInfo, ASymbolicLinkDescribesItselfUnlessFollowed) {
    TempDir dir;
    auto target = dir.write("target.bin", "twelve bytes");
    fs::create_symlink(target, dir / "link");
    // A known time, to see the nanoseconds counted from 1970 UTC.
    using namespace std::chrono;
    // The start of 2021 in UTC is 1609459200 seconds after 1970, so the expected count is that
    // number followed by the nine digits 123456789. from_sys is needed because the file clock may
    // count from another epoch.
    const sys_time<nanoseconds> when = sys_days(2021y / January / 1) + nanoseconds(123456789);
    fs::last_write_time(target, file_clock::from_sys(when));

    auto followed = fileInfo(dir / "link", Links::Follow);
    ASSERT_TRUE(followed) << followed.error().text();
    EXPECT_EQ(followed->type, FileType::Regular);
    EXPECT_EQ(followed->size, 12);
    EXPECT_EQ(followed->mtimeNanos, 1609459200123456789);

    auto itself = fileInfo((dir / "link").string(), Links::DoNotFollow);
    ASSERT_TRUE(itself);
    EXPECT_EQ(itself->type, FileType::Symlink);
    // The size of a symbolic link is the length of the path stored in it, not the 12 bytes of the
    // file it leads to.
    EXPECT_EQ(itself->size, static_cast<std::int64_t>(target.string().size()));

    auto folder = fileInfo(dir.path(), Links::DoNotFollow);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->type, FileType::Directory);

    auto opened = File::openRead(target);
    ASSERT_TRUE(opened);
    auto info = opened->info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->type, FileType::Regular);
    EXPECT_EQ(info->mtimeNanos, 1609459200123456789);
}

TEST(MakeWritable, ChangesRegularFilesOnlyAndNeverThroughALink) {
    TempDir dir;
    auto target = dir.write("outside.txt", "x");
    fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::create_symlink(target, dir / "link");
    fs::create_directory(dir / "folder");

    // Changing the mode through a link would alter the file it points to, so a link must be
    // refused. The target's unchanged bits confirm that nothing passed through.
    EXPECT_FALSE(makeWritable(dir / "link"));
    EXPECT_EQ(modeOf(target), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_FALSE(makeWritable(dir / "folder"));
    EXPECT_FALSE(makeWritable(dir / "missing"));

    EXPECT_TRUE(makeWritable(target));
    // Only the owner's write bit is added: 0444 becomes 0644.
    EXPECT_EQ(modeOf(target), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read);
}

TEST(FileOperations, RenameOverReplacesAndRemoveTakesFilesOnly) {
    TempDir dir;
    auto from = dir.write("new", "fresh");
    auto to = dir.write("old", "stale");
    ASSERT_TRUE(renameOver(from, to));
    EXPECT_EQ(testing::readAll(to), "fresh");
    EXPECT_FALSE(fs::exists(from));

    fs::create_symlink(to, dir / "link");
    ASSERT_TRUE(removeFile(dir / "link"));
    EXPECT_TRUE(fs::exists(to));  // the link went, not its target

    fs::create_directories(dir / "full/inside");
    // This folder is refused twice for different reasons: removeFile takes no folders, and
    // removeEmptyFolder takes none with something inside.
    EXPECT_FALSE(removeFile(dir / "full"));
    EXPECT_FALSE(removeEmptyFolder(dir / "full"));
    ASSERT_TRUE(removeEmptyFolder(dir / "full/inside"));
    EXPECT_FALSE(fs::exists(dir / "full/inside"));
}

// Every failure carries the system's reason alone, for the caller to phrase.
TEST(FileOperations, FailuresGiveTheSystemsReason) {
    TempDir dir;
    fs::create_directories(dir / "folder");
    const fs::path missing = dir / "missing";
    const fs::path folder = dir / "folder";
    struct Case {
        const char* what;
        std::function<Status()> call;
        int reason;
    };
    // Turns a result of any type into a Status, so calls with different return types fit in one
    // table. The value is dropped and only the error is kept.
    auto status = [](auto result) -> Status {
        if (!result) {
            return fail(result.error());
        }
        return {};
    };
    // The calls run in the loop below, not while the table is built, so the last row creates its
    // source file just before the rename. On Linux both unlinking a folder and renaming a file
    // over one report EISDIR.
    const Case cases[] = {
        {"open a missing file", [&] { return status(File::openRead(missing)); }, ENOENT},
        {"metadata of a missing file", [&] { return status(fileInfo(missing, Links::Follow)); }, ENOENT},
        {"remove a missing file", [&] { return removeFile(missing); }, ENOENT},
        {"rename a missing file", [&] { return renameOver(missing, dir / "x"); }, ENOENT},
        {"create in a missing folder", [&] { return status(File::create(missing / "f", 0644)); }, ENOENT},
        {"create where a folder is", [&] { return status(File::create(folder, 0644)); }, EISDIR},
        {"write-open where a folder is", [&] { return status(File::openReadWrite(folder, 0644)); }, EISDIR},
        {"remove a folder as a file", [&] { return removeFile(folder); }, EISDIR},
        {"rename a file over a folder", [&] { return renameOver(dir.write("f", "x"), folder); }, EISDIR},
    };
    for (const Case& c : cases) {
        Status r = c.call();
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().text(), systemErrorText(c.reason)) << c.what;
    }
    EXPECT_EQ(isDirectoryReason().text(), systemErrorText(EISDIR));
    EXPECT_EQ(fileError("не удалось открыть файл", missing, Error("причина")).text(),
              "не удалось открыть файл " + missing.string() + ": причина");
}

TEST(ReadFile, AFolderIsRefusedWithTheSystemsWords) {
    TempDir dir;
    // Linux lets a folder be opened for reading and reports EISDIR only at the read, so readFile
    // has to handle a failure after a successful open too.
    fs::create_directories(dir / "folder");
    auto r = readFile(dir / "folder");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "не удалось прочитать файл " + (dir / "folder").string() + ": " + systemErrorText(EISDIR));
}

TEST(FlushFileSystem, AMissingFolderHasNothingToFlushAndAFileIsNoFolder) {
    TempDir dir;
    EXPECT_TRUE(flushFileSystem(dir.path()));
    // A missing folder counts as success, but a regular file at the path is an error with the
    // reason ENOTDIR.
    EXPECT_TRUE(flushFileSystem(dir / "missing"));
    auto file = dir.write("file", "x");
    auto r = flushFileSystem(file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "нет доступа к папке " + file.string() + ": " + systemErrorText(ENOTDIR));
    EXPECT_TRUE(flushFolderEntries(dir.path()));
    EXPECT_FALSE(flushFolderEntries(file));
}

}  // namespace
}  // namespace zarvek
