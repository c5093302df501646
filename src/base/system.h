#pragma once
// Which system this build is for, in one place: code that differs by system tests this constant, so both
// ways compile everywhere and only the choice is made here.

namespace zarvek {

#ifdef _WIN32
inline constexpr bool kWindowsSystem = true;
#else
inline constexpr bool kWindowsSystem = false;
#endif

}  // namespace zarvek
