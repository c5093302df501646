#pragma once
// Letter case folding: the form in which names that a case-insensitive file system may take for the same
// name are compared. Unicode simple case folding (one code point to one code point) for every letter,
// so that "Ａ" and "ａ", "Ḁ" and "ḁ", "σ" and "ς" compare equal, as "A" and "a" do.

#include <cstdint>
#include <string>
#include <string_view>

namespace zarvek::text {

std::uint32_t foldCodePoint(std::uint32_t cp);

// Appends the folded form of s. Bytes that are not valid UTF-8 are copied as they are.
void appendFolded(std::string& out, std::string_view s);

}  // namespace zarvek::text
