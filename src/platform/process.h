#pragma once
// Starting programs without waiting for them, and asking which programs run.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zarvek {

// Starts exe with args in workDir, in a session of its own, and does not wait for it. The arguments are
// passed as they are, never through a shell.
Status startDetached(const std::filesystem::path& exe, const std::vector<std::string>& args,
                     const std::filesystem::path& workDir);

// Shows a folder in the file manager, or opens a file with its associated program, without waiting.
Status openInExplorer(const std::filesystem::path& path);

// True when a running process of this user was started from the executable file `exe`: its image is that
// file, or its first argument names it (a Windows program under a compatibility layer shows its own path
// only there).
bool processRunning(const std::filesystem::path& exe);

// Opens a web address in the user's browser, without waiting.
Status openInBrowser(const std::string& url);

}  // namespace zarvek
