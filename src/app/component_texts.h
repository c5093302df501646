#pragma once
// The window's dialogs about the one Windows component it needs, Microsoft Edge WebView2, in the words of
// each run mode.

#include <string_view>

#include "shell/window.h"

namespace zarvek {

// `whose` names the program in the genitive: "лаунчера", "установщика" or "программы".
WebViewComponentTexts componentTexts(std::string_view whose);

}  // namespace zarvek
