#pragma once
// The windows' fixed names and sizes; the launcher executable's file name lives in the base layer, so the
// installer below the entry point uses the same constant.

#include <string_view>

#include "base/names.h"

namespace zarvek {

// The launcher window's title, and the caption of every fatal message.
inline constexpr std::string_view kLauncherTitle = "ZARVEK PROJECT";
inline constexpr std::string_view kSetupTitle = "Установка ZARVEK PROJECT";
inline constexpr std::string_view kUninstallTitle = "Удаление ZARVEK PROJECT";

inline constexpr int kLauncherWidth = 1180;
inline constexpr int kLauncherHeight = 720;
inline constexpr int kSetupWidth = 820;
inline constexpr int kSetupHeight = 500;

inline constexpr std::string_view kWebProcessGoneText =
    "Окно неожиданно закрылось. Запустите программу ещё раз.";

}  // namespace zarvek
