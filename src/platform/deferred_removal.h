#pragma once
// Deleting what a running program cannot delete itself: a detached helper that outlives the process,
// waits, deletes, waits again and deletes once more what was still in use the first time.

#include <filesystem>
#include <string>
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

// Starts the helper and returns without waiting for it. The paths travel in the helper's environment.
// A path that is not absolute or holds a NUL byte is refused with an error and nothing is started.
Status startDeferredRemoval(const std::vector<Removal>& removals, RemovalWaits waits = {});

}  // namespace zarvek
