#pragma once
// The game is a Windows program; on Linux it runs through Wine, and the SA-MP client's registry values go
// into Wine's registry through Wine's own "reg" command.

#include <filesystem>
#include <string>

#include "base/clock.h"
#include "base/error.h"

namespace zarvek {

// Whether a file begins with "MZ", the mark of a Windows program.
bool isWindowsProgram(const std::filesystem::path& program);

// Wine on the PATH; empty when it is not installed.
std::filesystem::path findWine();

// How Wine names a Unix path: drive Z: is the root, separators are backslashes.
std::string wineWindowsPath(const std::filesystem::path& unixPath);

// What the log says when a Windows program is to start on a machine without Wine.
inline constexpr std::string_view kWineMissing =
    "для запуска игры нужен Wine, его нет в PATH; установите его (например, «sudo apt install wine») и "
    "запустите игру снова";

// "PlayerName" and, when exe is not empty, "gta_sa_exe" (Wine's form of exe) under HKCU\Software\SAMP
// of Wine's registry. Stops at the first failure.
Status setSAMPRegistry(const std::filesystem::path& wine, const std::string& nick,
                       const std::filesystem::path& exe, Duration wait = std::chrono::seconds(60));

}  // namespace zarvek
