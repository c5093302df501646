#pragma once
// What the deferred removal may ever delete. The lists come from the registration and the settings, so
// every path is checked here first: only the launcher's own file names as files, only the installer's
// temporary folders and the launcher's data folders as trees, and nothing a command could misread.

#include <string_view>

namespace zarvek::setup {

// The launcher executable, or its ".old" or ".new" file (letter case ignored).
bool laterFile(std::string_view path);

// After cleaning: "ZarvekSetup-" followed by at least one character, or exactly "ZarvekLauncher", or
// "webview" or "thumbs" directly inside a folder called exactly "ZarvekLauncher" (letter case respected).
bool SafeTree(std::string_view path);

// An absolute path, not a root, with no double quote, CR, LF or NUL in it.
bool cmdSafe(std::string_view path);

}  // namespace zarvek::setup
