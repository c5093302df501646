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

// The file name a shortcut called `name` gets ("ZARVEK PROJECT.desktop" here).
std::string shortcutFileName(const std::string& name);

// The content of the shortcut file. Every text is escaped for its key, so a target path with blanks,
// quotes, dollar signs or line breaks still starts exactly that program and nothing else.
std::string shortcutText(const Shortcut& shortcut);

// Writes the shortcut file `file` (created or replaced). A shortcut on the desktop is marked executable,
// which desktops ask of a launcher they are to trust.
Status writeShortcut(const std::filesystem::path& file, const Shortcut& shortcut, bool executable);

}  // namespace zarvek
