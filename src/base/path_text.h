#pragma once
// Where text meets paths and the system's wide strings. Text inside the program is UTF-8; a path is made
// from UTF-8 and read back as UTF-8 only through these helpers. std::filesystem::path(std::string) reads
// the system's ANSI code page on Windows (a Cyrillic folder turns into mojibake there), and
// path::string() writes it, so neither is used on text that may hold non-ASCII characters.

#include <filesystem>
#include <string>
#include <string_view>

namespace zarvek {

// The path named by UTF-8 text.
std::filesystem::path pathFromUtf8(std::string_view utf8);
// The UTF-8 text of a path (generic or native separators as the path holds them).
std::string pathToUtf8(const std::filesystem::path& path);

// UTF-8 to UTF-16 and back. A byte that does not start a valid UTF-8 sequence, and a lone surrogate in
// UTF-16, each become U+FFFD: text from outside never stops a conversion.
std::u16string utf16FromUtf8(std::string_view utf8);
std::string utf8FromUtf16(std::u16string_view utf16);

}  // namespace zarvek
