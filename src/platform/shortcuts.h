#pragma once
// Shortcut files that start a program: freedesktop desktop entries here, shell links on Windows.

#include <filesystem>
#include <string>

#include "base/error.h"

namespace zarvek {

struct Shortcut {
    std::filesystem::path target;  // the program to start, with its own folder as working folder
    std::string name;              // shown under the icon and in the menu
    std::string comment;
    std::filesystem::path icon;  // a picture file; empty: none
};

// The file name a shortcut called `name` gets ("ZARVEK PROJECT.desktop" here, "ZARVEK PROJECT.lnk" on
// Windows).
std::string shortcutFileName(const std::string& name);

// The content of the shortcut file. Every text is escaped for its key, so a target path with blanks,
// quotes, dollar signs or line breaks still starts exactly that program and nothing else. On Windows,
// where a link is made by the shell, this is the Internet shortcut (".url") that stands in for it.
std::string shortcutText(const Shortcut& shortcut);

// Writes the shortcut file `file` (created or replaced). A shortcut on the desktop is marked executable,
// which desktops ask of a launcher they are to trust.
//
// On Windows the shell makes the link, given at most 15 seconds; when it cannot, the Internet shortcut is
// written beside it under the same name ending in ".url" instead, and only when that fails too is the
// link's error returned. `executable` means nothing there.
Status writeShortcut(const std::filesystem::path& file, const Shortcut& shortcut, bool executable);

}  // namespace zarvek
