#include "base/path_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/file.h"
#include "support/temp_dir.h"

namespace zarvek {
namespace {

// Text from outside is converted whole: every byte that starts no valid UTF-8 sequence becomes one U+FFFD.
TEST(PathText, Utf8ToUtf16ConvertsValidTextAndReplacesEachInvalidByte) {
    struct Case {
        const char* what;
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"empty", "", u""},
        {"ASCII", "ZarvekLauncher.exe", u"ZarvekLauncher.exe"},
        {"Cyrillic", "Игры/Зарвек", u"Игры/Зарвек"},
        {"three bytes", "€ ✓", u"€ ✓"},
        {"four bytes: a surrogate pair", "\xF0\x9F\x8E\xAE", u"\U0001F3AE"},
        {"the highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"a lone continuation byte", "a\x80z", u"a\uFFFDz"},
        {"a cut sequence at the end", "Иг\xD1", u"Иг\uFFFD"},
        {"a cut four-byte sequence", "\xF0\x9F\x8E", u"\uFFFD\uFFFD\uFFFD"},
        {"an overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"an encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"a byte no sequence starts with", "\xFF", u"\uFFFD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf16FromUtf8(c.utf8), c.utf16) << c.what;
    }
}

TEST(PathText, Utf16ToUtf8ConvertsPairsAndReplacesLoneSurrogates) {
    struct Case {
        const char* what;
        std::u16string utf16;
        std::string utf8;
    };
    const Case cases[] = {
        {"empty", u"", ""},
        {"Cyrillic", u"Документы", "Документы"},
        {"a surrogate pair", u"\U0001F3AE", "\xF0\x9F\x8E\xAE"},
        {"a lone high surrogate", std::u16string{u'a', char16_t(0xD83C), u'b'},
         "a\xEF\xBF\xBD"
         "b"},
        {"a lone low surrogate", std::u16string{char16_t(0xDF2E)}, "\xEF\xBF\xBD"},
        {"a high surrogate at the end", std::u16string{u'я', char16_t(0xD83C)}, "я\xEF\xBF\xBD"},
        {"two high surrogates", std::u16string{char16_t(0xD83C), char16_t(0xD83C)},
         "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"pair in the wrong order", std::u16string{char16_t(0xDF2E), char16_t(0xD83C)},
         "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8FromUtf16(c.utf16), c.utf8) << c.what;
    }
}

TEST(PathText, PathsMadeFromUtf8GiveTheSameTextBack) {
    const std::string names[] = {"settings.json", "Игры", "GTA San Andreas User Files", "Зарвек 🎮",
                                 "a/b/файл.txt"};
    for (const std::string& name : names) {
        const std::filesystem::path path = pathFromUtf8(name);
        EXPECT_EQ(pathToUtf8(path), name);
        // The standard library's own UTF-8 reading agrees (compared as a whole: GoogleTest cannot print it).
        EXPECT_TRUE(path.u8string() ==
                    std::u8string(reinterpret_cast<const char8_t*>(name.data()), name.size()))
            << name;
    }
    // Element by element as well: the Cyrillic name is one element, not bytes of a foreign code page.
    const std::filesystem::path nested = pathFromUtf8("Игры/Зарвек");
    std::vector<std::string> elements;
    for (const auto& element : nested) {
        elements.push_back(pathToUtf8(element));
    }
    EXPECT_EQ(elements, (std::vector<std::string>{"Игры", "Зарвек"}));
}

// A real file under a Cyrillic name: the system stores the name the program meant and lists it back so.
TEST(PathText, ACyrillicFileNameSurvivesTheFileSystem) {
    testing::TempDir dir;
    const std::string name = "Скриншот — 🎮.png";
    ASSERT_TRUE(writeFileAtomic(dir.path() / pathFromUtf8(name), "image"));
    std::vector<std::string> listed;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        listed.push_back(pathToUtf8(entry.path().filename()));
    }
    EXPECT_EQ(listed, std::vector<std::string>{name});
    EXPECT_EQ(*readFile(dir.path() / pathFromUtf8(name)), "image");
}

}  // namespace
}  // namespace zarvek
