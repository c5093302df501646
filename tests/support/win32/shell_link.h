#pragma once
// Windows halves only: a shell link (.lnk) read back through the shell's own interface, for the tests of
// shortcuts (the automation object's getters are stubs under Wine).

#include <filesystem>
#include <optional>
#include <string>

namespace zarvek::testing {

struct LinkContent {
    std::string target, workDir, description, icon;
    int iconIndex = -1;
};

// The link's target is read through its item list, which holds the path in full: Wine keeps the plain
// path of a link in the ANSI code page only, so its Cyrillic would read back as question marks.
std::optional<LinkContent> readShellLink(const std::filesystem::path& file);

}  // namespace zarvek::testing
