#pragma once
// The launcher executable's file name, in one place for every platform and layer.

#include <string_view>

namespace zarvek {

inline constexpr std::string_view kLauncherExeNameLinux = "ZarvekLauncher";
inline constexpr std::string_view kLauncherExeNameWindows = "ZarvekLauncher.exe";

#ifdef _WIN32
inline constexpr std::string_view kLauncherExeName = kLauncherExeNameWindows;
#else
inline constexpr std::string_view kLauncherExeName = kLauncherExeNameLinux;
#endif

}  // namespace zarvek
