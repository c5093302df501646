#pragma once
// Symbolic links for tests that plant them where the program must not follow one. The standard library of
// the Windows build can neither make nor see them, so both go through here.

#include <filesystem>

namespace zarvek::testing {

// Makes `link` a symbolic link to `target` (a folder link when `target` is a folder); throws when the
// system refuses.
void makeSymlink(const std::filesystem::path& target, const std::filesystem::path& link);

// Whether `path` itself is a symbolic link (on Windows any name-surrogate reparse point).
bool isSymlink(const std::filesystem::path& path);

}  // namespace zarvek::testing
