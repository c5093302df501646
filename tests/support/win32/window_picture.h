#pragma once
// Windows halves only: what the screen shows of a window, for the tests of dialogs and windows to save.

#include <windows.h>

#include <filesystem>

namespace zarvek::testing {

// Has `window` (of any process) paint itself now, then writes what the screen shows of it as a PNG file.
bool saveWindowPicture(HWND window, const std::filesystem::path& file);

}  // namespace zarvek::testing
