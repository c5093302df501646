// A failed system call reaches a player as short Russian words, and the log keeps the system's own text.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/file.h"
#include "base/path_text.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace zarvek {
namespace {

// One failure: the system's error number and the exact words expected for it. The words are views
// of string literals, which live as long as the program.
struct Case {
    int code;
    std::string_view words;
};

// The system's own numbers for each common failure, with the words a player reads for it.
#ifdef _WIN32
const Case kCases[] = {
    {ERROR_FILE_NOT_FOUND, "нет такого файла или папки"},
    {ERROR_PATH_NOT_FOUND, "нет такого файла или папки"},
    {ERROR_ACCESS_DENIED, "нет прав доступа"},
    {ERROR_DIRECTORY, "на пути стоит файл, а не папка"},
    {ERROR_DISK_FULL, "на диске нет места"},
    {ERROR_HANDLE_DISK_FULL, "на диске нет места"},
    {ERROR_WRITE_PROTECT, "диск открыт только для чтения"},
    {ERROR_FILE_EXISTS, "такой файл уже есть"},
    {ERROR_ALREADY_EXISTS, "такой файл уже есть"},
    {ERROR_FILENAME_EXCED_RANGE, "слишком длинное имя"},
    {ERROR_CANT_RESOLVE_FILENAME, "ссылки на пути ведут по кругу"},
    {ERROR_TOO_MANY_OPEN_FILES, "открыто слишком много файлов"},
    {ERROR_IO_DEVICE, "ошибка чтения или записи диска"},
    {ERROR_SHARING_VIOLATION, "файл занят другой программой"},
    {ERROR_LOCK_VIOLATION, "файл занят другой программой"},
    {ERROR_NOT_SAME_DEVICE, "файлы на разных дисках"},
};
// A code with no row in the table above, for the test of failures without Russian words.
constexpr int kUncommon = ERROR_INVALID_FUNCTION;
#else
// Several codes may share one wording, as EACCES and EPERM do, since the player reads the same
// cause for both. The exact number is not lost: its system text goes to the log.
const Case kCases[] = {
    {ENOENT, "нет такого файла или папки"},
    {EACCES, "нет прав доступа"},
    {EPERM, "нет прав доступа"},
    {ENOTDIR, "на пути стоит файл, а не папка"},
    {EISDIR, "это папка, а не файл"},
    {ENOSPC, "на диске нет места"},
    {EROFS, "диск открыт только для чтения"},
    {EEXIST, "такой файл уже есть"},
    {ENAMETOOLONG, "слишком длинное имя"},
    {ELOOP, "ссылки на пути ведут по кругу"},
    {EMFILE, "открыто слишком много файлов"},
    {ENFILE, "открыто слишком много файлов"},
    {EIO, "ошибка чтения или записи диска"},
    {EBUSY, "файл занят другой программой"},
    {EXDEV, "файлы на разных дисках"},
};
// A mathematical domain error, which has no row in the table.
constexpr int kUncommon = EDOM;
#endif

TEST(SystemError, ACommonFailureReadsInRussianAndKeepsTheSystemsTextForTheLog) {
    for (const Case& c : kCases) {
        const Error e = systemError(c.code);
        EXPECT_EQ(e.text(), c.words) << c.code;
        EXPECT_EQ(e.detail(), systemErrorText(c.code)) << c.code;
        // The log form is the words, a space, then the system's text in round brackets.
        EXPECT_EQ(e.logText(), std::string(c.words) + " (" + systemErrorText(c.code) + ")") << c.code;
        // The standard library's codes of the same failure read the same.
        const Error fromCode = systemError(std::error_code(c.code, std::system_category()));
        EXPECT_EQ(fromCode.text(), c.words) << c.code;
    }
}

TEST(SystemError, AnUncommonFailureKeepsTheSystemsOwnText) {
    const Error e = systemError(kUncommon);
    // With no Russian words the system's text becomes the main text. The detail then stays empty,
    // so the log does not show the same text twice.
    EXPECT_EQ(e.text(), systemErrorText(kUncommon));
    EXPECT_TRUE(e.detail().empty());
    EXPECT_EQ(e.logText(), e.text());
}

TEST(SystemError, TheLibrarysPortableCodesReadInRussianToo) {
    // make_error_code gives a code of the generic category, whose numbers are errno values even on
    // Windows, where system codes are numbered differently. The category therefore matters as well
    // as the number.
    const Error e = systemError(std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_EQ(e.text(), "нет такого файла или папки");
    EXPECT_FALSE(e.detail().empty());
}

// The file calls a player's errors come from carry the words, their log lines the system's text.
TEST(SystemError, AFileCallThroughAFileWhereAFolderMustBeNamesTheCauseInRussian) {
    testing::TempDir dir;
    const auto file = dir.write("file", "x");
    // "file" is a regular file, so no path can lead through it.
    auto r = readFile(file / "inner");
#ifdef _WIN32
    // The two systems report this differently: Windows says the path was not found, POSIX says
    // that a part of it is not a folder.
    const std::string_view words = "нет такого файла или папки";
#else
    const std::string_view words = "на пути стоит файл, а не папка";
#endif
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "не удалось открыть файл " + pathToUtf8(file / "inner") + ": " + std::string(words));
    EXPECT_NE(r.error().logText().find(std::string(words) + " ("), std::string::npos) << r.error().logText();

    // The parent folder is made before the file is written, so the error names "sub" and not
    // settings.json.
    auto written = writeFileAtomic(file / "sub" / "settings.json", "{}");
    ASSERT_FALSE(written);
    const std::string prefix = "не удалось создать папку " + pathToUtf8(file / "sub") + ": ";
    // Must hold before the cut below, because substr throws when the text is shorter than the
    // prefix.
    ASSERT_TRUE(written.error().text().starts_with(prefix)) << written.error().text();
    const std::string reason = written.error().text().substr(prefix.size());
    // A Latin letter here would mean that the system's English text leaked into the player's
    // message. The path is cut off first since it has Latin letters itself. The bytes of Cyrillic
    // letters in UTF-8 never fall in these ranges.
    for (char c : reason) {
        EXPECT_FALSE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) << reason;
    }
    // The log text is longer because it adds the system's own text to the same words.
    EXPECT_GT(written.error().logText().size(), written.error().text().size()) << written.error().logText();
}

}  // namespace
}  // namespace zarvek
