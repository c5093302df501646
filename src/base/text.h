#pragma once
// Text helpers shared by every layer. Characters are Unicode code points of UTF-8 text.

#include <cstdint>
#include <string>
#include <string_view>

namespace zarvek::text {

// Leading and trailing white space removed (ASCII and Unicode spaces).
std::string_view trim(std::string_view s);
// Trimmed, then cut to at most n code points.
std::string clip(std::string_view s, std::size_t n);
// The first n code points (no trimming).
std::string cutCodePoints(std::string_view s, std::size_t n);
std::size_t codePointCount(std::string_view s);
// Length of the valid UTF-8 sequence at the start of s; 0 when it is not valid UTF-8.
std::size_t utf8SequenceLength(std::string_view s);
bool validUtf8(std::string_view s);
// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, std::uint32_t cp);

// A text in double quotes with backslash escapes; printable Unicode stays as it is.
std::string quote(std::string_view s);

// "0 Б", "1,5 КБ", "150 МБ", "5,0 ГБ"; at ТБ the value is not divided further.
std::string HumanBytes(std::int64_t n);

// The Russian form of a noun after the count n: one for 1, 21, 101…; few for 2–4, 22–24…; many for 0, 5–20,
// 25–30…, 11–14 and 111–114 included. The sign plays no part.
std::string_view plural(std::int64_t n, std::string_view one, std::string_view few, std::string_view many);
// The count and its noun: "1 файл", "3 файла", "11 файлов".
std::string countOf(std::int64_t n, std::string_view one, std::string_view few, std::string_view many);

std::string toLowerAscii(std::string_view s);
bool equalFoldAscii(std::string_view a, std::string_view b);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);

// The value of a hexadecimal digit in either case, or -1 for any other character.
int hexValue(char c);

// A decimal integer with an optional sign; anything else reads as 0, and a number beyond the 64-bit
// range reads as the largest value of its sign.
std::int64_t parseIntSaturating(std::string_view s);

}  // namespace zarvek::text
