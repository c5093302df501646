#pragma once
// The Windows shell's end of the drag script: the one web message the page sends.

#include <string_view>

#include "shell/drag_script.h"

namespace zarvek {

inline constexpr std::string_view kDragMessage = "zarvek-drag";
inline constexpr std::string_view kDragNotify = "window.chrome.webview.postMessage('zarvek-drag');";

}  // namespace zarvek
