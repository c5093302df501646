#pragma once
// Symbolic links for tests that plant them where the program must not follow one. The standard library of
// the Windows build can neither make nor see them, so both go through here.

#include <filesystem>
#include <optional>
#include <string>

namespace zarvek::testing {

// Why this system cannot make a symbolic link for a test, found out once by making one; nullopt where it
// can. (Wine reports CreateSymbolicLinkW done and makes no link.) Tests of links skip with this reason.
std::optional<std::string> symlinksUnavailable();

// Makes `link` a symbolic link to `target` (a folder link when `target` is a folder); throws when the
// system refuses or reports a link it did not make.
void makeSymlink(const std::filesystem::path& target, const std::filesystem::path& link);

// Whether `path` itself is a symbolic link (on Windows any name-surrogate reparse point).
bool isSymlink(const std::filesystem::path& path);

// Where the link `path` points, as it was made (a junction's target on Windows too); empty when `path`
// is no link or cannot be read.
std::filesystem::path linkTarget(const std::filesystem::path& path);

}  // namespace zarvek::testing
