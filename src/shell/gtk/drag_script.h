#pragma once
// The GTK shell's end of the drag script: a WebKit message handler.

#include <string_view>

#include "shell/drag_script.h"

namespace zarvek {

inline constexpr std::string_view kDragMessageHandler = "zarvekDrag";
inline constexpr std::string_view kDragNotify = "window.webkit.messageHandlers.zarvekDrag.postMessage(null);";

}  // namespace zarvek
