#pragma once
// What the deferred removal may ever delete. The lists come from the registration and the settings, so
// every path is checked here first: only the launcher's own file names as files, only the installer's
// temporary folders and the launcher's data folders as trees, and nothing the helper could not name.

#include <string_view>

namespace zarvek::setup {

// The launcher executable, or its ".old" or ".new" file (letter case ignored).
bool laterFile(std::string_view path);

// After cleaning: "ZarvekSetup-" followed by at least one character, or exactly "ZarvekLauncher", or
// "webview" or "thumbs" directly inside a folder called exactly "ZarvekLauncher" (letter case respected).
bool SafeTree(std::string_view path);

// An absolute path, not a root, that the helper of this system carries as it is (deferredRemovalBadChar:
// a double quote, CR, LF or NUL for cmd.exe; a NUL alone for the shell, which never reads a path as
// script). The wizard refuses such a folder up front, so that whatever it installs into, it can remove.
bool cmdSafe(std::string_view path);

}  // namespace zarvek::setup
