/*
 * Exercises the low-level file layer on real files: the File handle first, then metadata,
 * permissions, renaming, removal, flushing and the wording of failures. Each test works in its own
 * TempDir, plants the entries it needs, calls the layer and compares the outcome with what the
 * standard library or the testing helpers see. Failures are compared with systemError of a number
 * that depends on the platform, hence the two sets of constants. Tests built on symbolic links
 * skip where the system cannot make one.
 */
#include "base/file_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>

#include "base/file.h"
#include "base/path_text.h"
#include "planted.h"
#include "support/links.h"
#include "support/temp_dir.h"

namespace zarvek {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// The system's numbers for the failures the cases below provoke.
#ifdef _WIN32
constexpr int kFileNotFound = 2;  // ERROR_FILE_NOT_FOUND
constexpr int kPathNotFound = 3;  // ERROR_PATH_NOT_FOUND
constexpr int kNotAFolder = 267;  // ERROR_DIRECTORY
constexpr int kEndOfFile = 38;    // ERROR_HANDLE_EOF
#else
constexpr int kFileNotFound = ENOENT;
// POSIX gives the same number whether the file or a folder on the way to it is missing; Windows
// tells the two apart.
constexpr int kPathNotFound = ENOENT;
constexpr int kNotAFolder = ENOTDIR;
// There is no errno value for the end of a file, so an exact read that runs out of bytes is
// expected to report EIO.
constexpr int kEndOfFile = EIO;
#endif

// Returns what was really read: the buffer is cut to the count, so a read near the end gives a
// shorter string. A failed read is recorded as a test failure and gives an empty string, which
// lets the calling test go on.
std::string readAt(File& file, std::size_t size, std::int64_t offset) {
    std::string out(size, '\0');
    auto n = file.readAt(out.data(), size, offset);
    EXPECT_TRUE(n) << n.error().text();
    out.resize(n ? *n : 0);
    return out;
}

// symlink_status looks at the entry itself, so a link's own mode would be reported and not its
// target's.
fs::perms modeOf(const fs::path& path) {
    return fs::symlink_status(path).permissions() & fs::perms::mask;
}

TEST(File, WritesAtOffsetsAndReadsThemBack) {
    TempDir dir;
    auto file = File::openReadWrite(dir / "part", 0644);
    ASSERT_TRUE(file) << file.error().text();
    // Written out of order on purpose: "world" at offset 6 leaves bytes 0 to 5 as a gap, which the
    // six bytes of "hello " then fill, for 11 bytes in total.
    ASSERT_TRUE(file->writeAllAt("world", 6));
    ASSERT_TRUE(file->writeAllAt("hello ", 0));
    EXPECT_EQ(readAt(*file, 64, 0), "hello world");
    EXPECT_EQ(readAt(*file, 3, 6), "wor");
    EXPECT_EQ(readAt(*file, 8, 11), "");  // at the end
    // A failed size() becomes -1, which no file has, so the comparison fails with a message and no
    // error is dereferenced.
    EXPECT_EQ(file->size().value_or(-1), 11);

    char buffer[8];
    ASSERT_TRUE(file->readExactlyAt(buffer, 5, 6));
    EXPECT_EQ(std::string_view(buffer, 5), "world");
    // From offset 6 the 11-byte file has five bytes left; asking for six must be an error, not a
    // short success.
    auto past = file->readExactlyAt(buffer, 6, 6);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().text(), systemError(kEndOfFile).text());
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
    // The first cut dropped "def". Growing back to five bytes must show zeros in places 3 and 4,
    // not the old "de".
    ASSERT_TRUE(file->truncate(5));
    // The length is given because a string built from the literal alone would stop at its first
    // zero byte.
    EXPECT_EQ(readAt(*file, 16, 0), std::string("abc\0\0", 5));
}

TEST(File, CreateEmptiesOpenReadWriteKeepsAndAppendAdds) {
    TempDir dir;
    auto path = dir.write("f", "old content");
    {
        // The scopes end one File's life before the next opens the same path. "old content" is 11
        // bytes, so a size of 11 shows that opening emptied nothing.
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
        // Without emptying, the three bytes would land on the old text and leave "new content!".
        auto created = File::create(path, 0644);
        ASSERT_TRUE(created);
        ASSERT_TRUE(created->writeAll("new"));
        ASSERT_TRUE(created->flush());
    }
    EXPECT_EQ(testing::readAll(path), "new");
}

TEST(File, NewFilesGetThePermissionBitsAsked) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows files have no permission bits; the layer ignores the modes there";
#endif
    TempDir dir;
    // Both modes hold owner bits alone, which a usual umask such as 022 does not touch, so the
    // exact comparison holds.
    ASSERT_TRUE(File::create(dir / "exe", 0700));
    ASSERT_TRUE(File::openReadWrite(dir / "part", 0600));
    EXPECT_EQ(modeOf(dir / "exe"), fs::perms::owner_all);
    EXPECT_EQ(modeOf(dir / "part"), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(File, ReadsSequentiallyToTheEnd) {
    TempDir dir;
    auto file = File::openRead(dir.write("f", "0123456789"));
    ASSERT_TRUE(file);
    // Smaller than the ten bytes of the file, so the loop needs several reads, for instance 4, 4
    // and 2, before the one that returns zero.
    char buffer[4];
    std::string all;
    for (;;) {
        auto n = file->read(buffer, sizeof buffer);
        ASSERT_TRUE(n);
        // Zero bytes is a successful read at the end of the file, which is why the error check
        // stands before it.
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
    // The Result still holds a File after the move. It has to count as closed, or two objects
    // would own one handle.
    EXPECT_FALSE(opened->isOpen());
    EXPECT_TRUE(moved.isOpen());
    ASSERT_TRUE(moved.writeAll("x"));
    EXPECT_TRUE(moved.close());
    EXPECT_FALSE(moved.isOpen());
    EXPECT_TRUE(moved.close());  // a closed file closes again without error
}

// A known time, to see the nanoseconds counted from 1970 UTC. The standard library sets whole seconds only
// on Windows.
#ifdef _WIN32
constexpr std::int64_t kFraction = 0;
#else
constexpr std::int64_t kFraction = 123456789;
#endif
// 1609459200 seconds lie between 1970 and this date; the nine zeros turn them into nanoseconds.
constexpr std::int64_t kKnownTime = 1609459200000000000 + kFraction;  // 2021-01-01 UTC

// Builds the same instant from the calendar date, then converts it, because the file clock may
// count from another epoch than 1970. A layer that forgot this conversion would miss kKnownTime.
void setKnownTime(const fs::path& path) {
    using namespace std::chrono;
    const sys_time<nanoseconds> when = sys_days(2021y / January / 1) + nanoseconds(kFraction);
    fs::last_write_time(path, file_clock::from_sys(when));
}

TEST(FileInfo, GivesTheTypeTheSizeAndTheTimeInNanosecondsSince1970) {
    TempDir dir;
    auto file = dir.write("file.bin", "twelve bytes");
    setKnownTime(file);
    // Neither entry is a link, so both ways of looking must give the same answer.
    for (Links links : {Links::Follow, Links::DoNotFollow}) {
        auto info = fileInfo(file, links);
        ASSERT_TRUE(info) << info.error().text();
        EXPECT_EQ(info->type, FileType::Regular);
        EXPECT_EQ(info->size, 12);
        EXPECT_EQ(info->mtimeNanos, kKnownTime);
        // The path goes in as UTF-8 text here, which covers that form of the argument beside
        // fs::path.
        auto folder = fileInfo(pathToUtf8(dir.path()), links);
        ASSERT_TRUE(folder);
        EXPECT_EQ(folder->type, FileType::Directory);
    }
    // An open handle must report the same type, size and time as a look by name.
    auto opened = File::openRead(file);
    ASSERT_TRUE(opened);
    auto info = opened->info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->type, FileType::Regular);
    EXPECT_EQ(info->size, 12);
    EXPECT_EQ(info->mtimeNanos, kKnownTime);
}

TEST(FileInfo, ASymbolicLinkDescribesItselfUnlessFollowed) {
    TempDir dir;
    auto target = dir.write("target.bin", "twelve bytes");
    setKnownTime(target);
    // The helper returns an empty string once the link exists and the reason otherwise.
    if (std::string why = testing::plantSymlink(target, dir / "link"); !why.empty()) {
        GTEST_SKIP() << "this system cannot make a symbolic link: " << why;
    }
    auto followed = fileInfo(dir / "link", Links::Follow);
    ASSERT_TRUE(followed) << followed.error().text();
    EXPECT_EQ(followed->type, FileType::Regular);
    EXPECT_EQ(followed->size, 12);
    EXPECT_EQ(followed->mtimeNanos, kKnownTime);

    auto itself = fileInfo(pathToUtf8(dir / "link"), Links::DoNotFollow);
    ASSERT_TRUE(itself);
    EXPECT_EQ(itself->type, FileType::Symlink);
#ifndef _WIN32
    // On POSIX systems a link's size is the length in bytes of the path stored in it, here the
    // target's full path and not its twelve bytes of content.
    EXPECT_EQ(itself->size, static_cast<std::int64_t>(target.string().size()));  // the target's name
#endif
}

TEST(MakeWritable, ChangesRegularFilesOnly) {
    TempDir dir;
    auto target = dir.write("file.txt", "x");
    testing::setReadOnly(target);
    fs::create_directory(dir / "folder");
    EXPECT_FALSE(makeWritable(dir / "folder"));
    EXPECT_FALSE(makeWritable(dir / "missing"));

    EXPECT_TRUE(makeWritable(target));
    EXPECT_FALSE(testing::isReadOnly(target));
#ifndef _WIN32
    // Together these bits are 0644.
    EXPECT_EQ(modeOf(target), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read);
#endif
}

TEST(MakeWritable, NeverChangesAFileThroughALink) {
    TempDir dir;
    auto target = dir.write("outside.txt", "x");
    testing::setReadOnly(target);
    if (std::string why = testing::plantSymlink(target, dir / "link"); !why.empty()) {
        GTEST_SKIP() << "this system cannot make a symbolic link: " << why;
    }
    // The target was made read-only first, so a call that followed the link would show as a
    // changed target.
    EXPECT_FALSE(makeWritable(dir / "link"));
    EXPECT_TRUE(testing::isReadOnly(target));
}

TEST(FileOperations, RenameOverReplacesAndRemoveTakesFilesOnly) {
    TempDir dir;
    auto from = dir.write("new", "fresh");
    auto to = dir.write("old", "stale");
    ASSERT_TRUE(renameOver(from, to));
    EXPECT_EQ(testing::readAll(to), "fresh");
    EXPECT_FALSE(fs::exists(from));

    auto readOnly = dir.write("read-only", "x");
    testing::setReadOnly(readOnly);
    ASSERT_TRUE(removeFile(readOnly));  // as on POSIX systems, where the folder decides
    EXPECT_FALSE(fs::exists(readOnly));

    fs::create_directories(dir / "full/inside");
    // The folder holds "inside", so both calls must refuse it: one because it is a folder, the
    // other because it is not empty. Once "inside" is the argument, the removal succeeds.
    EXPECT_FALSE(removeFile(dir / "full"));
    EXPECT_FALSE(removeEmptyFolder(dir / "full"));
    ASSERT_TRUE(removeEmptyFolder(dir / "full/inside"));
    EXPECT_FALSE(fs::exists(dir / "full/inside"));
}

TEST(FileOperations, RemovingALinkLeavesItsTarget) {
    TempDir dir;
    auto file = dir.write("target/file", "kept");
    if (std::string why = testing::plantSymlink(file, dir / "file-link"); !why.empty()) {
        GTEST_SKIP() << "this system cannot make a symbolic link: " << why;
    }
    // No skip here: the first link could be made, so a failure now is a real one.
    ASSERT_EQ(testing::plantSymlink(dir / "target", dir / "folder-link"), "");
    ASSERT_TRUE(removeFile(dir / "file-link"));
    ASSERT_TRUE(removeFile(dir / "folder-link"));  // a link to a folder is no folder
    EXPECT_FALSE(testing::isSymlink(dir / "file-link"));
    EXPECT_FALSE(testing::isSymlink(dir / "folder-link"));
    EXPECT_EQ(testing::readAll(file), "kept");
}

// Every failure carries the system's reason alone, for the caller to phrase.
TEST(FileOperations, FailuresGiveTheSystemsReason) {
    TempDir dir;
    fs::create_directories(dir / "folder");
    const fs::path missing = dir / "missing";
    const fs::path folder = dir / "folder";
    struct Case {
        const char* what;
        // Calls run inside the loop, not while the table is built, so the file for the last row is
        // written just before its rename.
        std::function<Status()> call;
        std::string reason;
    };
    // The calls return Results of different types. This drops the value and keeps the error, so
    // that they fit one table.
    auto status = [](auto result) -> Status {
        if (!result) {
            return fail(result.error());
        }
        return {};
    };
    const std::string notFound = systemError(kFileNotFound).text();
    // The reason for a folder is taken from the layer because its words differ between platforms;
    // the fixed text is checked below outside Windows.
    const std::string isFolder = isDirectoryReason().text();
    const Case cases[] = {
        {"open a missing file", [&] { return status(File::openRead(missing)); }, notFound},
        {"metadata of a missing file", [&] { return status(fileInfo(missing, Links::Follow)); }, notFound},
        {"remove a missing file", [&] { return removeFile(missing); }, notFound},
        {"rename a missing file", [&] { return renameOver(missing, dir / "x"); }, notFound},
        {"create in a missing folder", [&] { return status(File::create(missing / "f", 0644)); },
         systemError(kPathNotFound).text()},
        {"create where a folder is", [&] { return status(File::create(folder, 0644)); }, isFolder},
        {"write-open where a folder is", [&] { return status(File::openReadWrite(folder, 0644)); }, isFolder},
        {"remove a folder as a file", [&] { return removeFile(folder); }, isFolder},
        {"rename a file over a folder", [&] { return renameOver(dir.write("f", "x"), folder); }, isFolder},
    };
    for (const Case& c : cases) {
        Status r = c.call();
        // Stops the test on an unexpected success, since the next line reads the error.
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().text(), c.reason) << c.what;
    }
#ifndef _WIN32
    EXPECT_EQ(isFolder, "это папка, а не файл");
#endif
    // The caller's phrase, the path and the reason are joined here with a space and a colon.
    EXPECT_EQ(fileError("не удалось открыть файл", missing, Error("причина")).text(),
              "не удалось открыть файл " + pathToUtf8(missing) + ": причина");
}

TEST(ReadFile, AFolderIsRefusedWithTheSystemsWords) {
    TempDir dir;
    fs::create_directories(dir / "folder");
    auto r = readFile(dir / "folder");
    ASSERT_FALSE(r);
    // readFile, unlike the calls in the table above, puts its own phrase and the path before the
    // system's reason.
    EXPECT_EQ(r.error().text(),
              "не удалось прочитать файл " + pathToUtf8(dir / "folder") + ": " + isDirectoryReason().text());
}

TEST(FlushFileSystem, AMissingFolderHasNothingToFlushAndAFileIsNoFolder) {
    TempDir dir;
    EXPECT_TRUE(flushFileSystem(dir.path()));
    // A missing folder counts as success, while a file in a folder's place is an error that names
    // the path.
    EXPECT_TRUE(flushFileSystem(dir / "missing"));
    auto file = dir.write("file", "x");
    auto r = flushFileSystem(file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "нет доступа к папке " + pathToUtf8(file) + ": " + systemError(kNotAFolder).text());
    EXPECT_TRUE(flushFolderEntries(dir.path()));
    EXPECT_FALSE(flushFolderEntries(file));
}

}  // namespace
}  // namespace zarvek
