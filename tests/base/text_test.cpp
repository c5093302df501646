#include <gtest/gtest.h>

#include <limits>

#include "base/text.h"

namespace zarvek::text {
namespace {

TEST(HumanBytes, FollowsTheUnitsAndRounding) {
    struct Case {
        std::int64_t n;
        const char* text;
    };
    // The unit is chosen before rounding: 1048575 is below one МБ, so it stays in КБ and 1023.999
    // rounds to 1024. Small values keep one decimal after a comma, larger ones such as 150 none.
    // ТБ is the largest unit, so 2^51 bytes gives 2048 ТБ.
    const Case cases[] = {
        {0, "0 Б"},
        {-5, "-5 Б"},
        {1023, "1023 Б"},
        {1024, "1,0 КБ"},
        {1536, "1,5 КБ"},
        {1048575, "1024 КБ"},
        {157286400, "150 МБ"},
        {5368709120LL, "5,0 ГБ"},
        {1649267441664LL, "1,5 ТБ"},
        {2251799813685248LL, "2048 ТБ"},
        {std::numeric_limits<std::int64_t>::max(), "8388608 ТБ"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HumanBytes(c.n), c.text) << c.n;
    }
}

TEST(Plural, ChoosesTheRussianFormByTheLastDigits) {
    struct Case {
        std::int64_t n;
        const char* form;
    };
    const Case cases[] = {
        {0, "файлов"},
        {1, "файл"},
        {2, "файла"},
        {4, "файла"},
        {5, "файлов"},
        {11, "файлов"},
        {12, "файлов"},
        {13, "файлов"},
        {14, "файлов"},
        {21, "файл"},
        {22, "файла"},
        {25, "файлов"},
        {101, "файл"},
        {111, "файлов"},
        {112, "файлов"},
        {1000001, "файл"},
        {-1, "файл"},
        {-12, "файлов"},
        {-22, "файла"},
        {std::numeric_limits<std::int64_t>::min(), "файлов"},  // ...808
        {std::numeric_limits<std::int64_t>::max(), "файлов"},  // ...807
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plural(c.n, "файл", "файла", "файлов"), c.form) << c.n;
    }
    EXPECT_EQ(countOf(1, "запуск", "запуска", "запусков"), "1 запуск");
    EXPECT_EQ(countOf(21, "запуск", "запуска", "запусков"), "21 запуск");
    EXPECT_EQ(countOf(3, "запуск", "запуска", "запусков"), "3 запуска");
    EXPECT_EQ(countOf(1000001, "файл", "файла", "файлов"), "1000001 файл");
}

TEST(Clip, TrimsThenCutsByCodePoints) {
    struct Case {
        const char* in;
        std::size_t n;
        const char* out;
    };
    // Spaces go first and do not use up the limit; the no-break space U+00A0 counts as one. The
    // limit counts code points, so 2 keeps two emoji of four bytes each.
    const Case cases[] = {
        {"  abc  ", 10, "abc"}, {"Привет, мир", 6, "Привет"},    {"\t\n x \u00a0", 5, "x"}, {"", 3, ""},
        {"abcdef", 0, ""},      {"🙂🙂🙂", 2, "🙂🙂"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clip(c.in, c.n), c.out) << c.in;
    }
    EXPECT_EQ(codePointCount("Ник"), 3u);
}

TEST(Quote, EscapesLikeTheUsualQuotingRules) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A byte that is not valid UTF-8 is written as \xff, while the valid but invisible U+200B is
    // written by its code point.
    const Case cases[] = {
        {"plain", "\"plain\""},    {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"строка", "\"строка\""},  {"tab\there\n", "\"tab\\there\\n\""},
        {"\x01", "\"\\x01\""},     {"\xff", "\"\\xff\""},
        {"\u200b", "\"\\u200b\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quote(c.in), c.out) << c.in;
    }
}

TEST(ParseIntSaturating, ReadsDecimalOrZeroAndSaturates) {
    struct Case {
        const char* in;
        std::int64_t out;
    };
    // Malformed text gives 0 as a whole, so "12a" is not read as 12. Well-formed numbers out of
    // range stop at the nearer limit; the last row is exactly the minimum and fits.
    const Case cases[] = {
        {"42", 42},
        {"-3", -3},
        {"+7", 7},
        {"", 0},
        {"-", 0},
        {"12a", 0},
        {" 5", 0},
        {"0x10", 0},
        {"99999999999999999999", std::numeric_limits<std::int64_t>::max()},
        {"-99999999999999999999", std::numeric_limits<std::int64_t>::min()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseIntSaturating(c.in), c.out) << c.in;
    }
}

TEST(HexValue, ReadsDigitsOfEitherCaseOnly) {
    // The characters /, :, @ and ` stand right beside the digit and letter ranges and catch a
    // bound that is off by one. '\xff' is negative where char is signed.
    const std::pair<char, int> cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15},  {'A', 10},
                                          {'F', 15}, {'g', -1}, {'G', -1}, {'/', -1},  {':', -1},
                                          {'@', -1}, {'`', -1}, {' ', -1}, {'\0', -1}, {'\xff', -1}};
    for (auto [c, value] : cases) {
        EXPECT_EQ(text::hexValue(c), value) << int(c);
    }
}

TEST(Utf8, ValidatesSequences) {
    EXPECT_TRUE(validUtf8("ok Ё 🙂"));
    EXPECT_FALSE(validUtf8("\xc0\x80"));      // overlong
    EXPECT_FALSE(validUtf8("\xed\xa0\x80"));  // surrogate
    EXPECT_FALSE(validUtf8("\xe2\x82"));      // cut short
}

}  // namespace
}  // namespace zarvek::text
