#pragma once
// Deleting what a running program cannot delete itself: a detached helper that outlives the process,
// waits, deletes, waits again and deletes once more what was still in use the first time.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"

namespace zarvek {

enum class RemovalKind {
    File,         // one file, read-only too
    Tree,         // a folder with everything in it; links inside are removed, never followed
    EmptyFolder,  // a folder, only when it is empty
};

struct Removal {
    RemovalKind kind = RemovalKind::File;
    std::filesystem::path path;
};

struct RemovalWaits {
    Duration first = std::chrono::seconds(2);
    Duration second = std::chrono::seconds(4);
};

// The helper's script for these kinds, in order. It names the paths only as the variables ZARVEK_RM0,
// ZARVEK_RM1, ... so no path text is ever part of the script.
std::string deferredRemovalScript(const std::vector<RemovalKind>& kinds, RemovalWaits waits);

// The first character of the path (UTF-8) that this system's helper cannot carry into its commands, or
// nullopt when it carries the path as it is. Here a path travels in the environment and reaches rm as one
// untouched argument, so only a NUL, which ends an environment entry, is one. cmd.exe pastes a
// variable's text into its command line before it reads the line, so there a double quote would close
// the quotes around the path, and a CR or LF would end the command.
std::optional<char> deferredRemovalBadChar(std::string_view path);

// Starts the helper and returns without waiting for it. The paths travel in the helper's environment.
// A path that is not absolute or holds a character of deferredRemovalBadChar is refused with an error
// and nothing is started.
Status startDeferredRemoval(const std::vector<Removal>& removals, RemovalWaits waits = {});

}  // namespace zarvek
