#include "shell/message_box.h"

#include <windows.h>

#include "base/win32/wide.h"

namespace zarvek {

bool showErrorMessage(std::string_view caption, std::string_view text) {
    const std::wstring body = win32::wide(text);
    const std::wstring title = win32::wide(caption);
    // No owner window: the message stands on its own, above the other windows, until it is answered.
    return MessageBoxW(nullptr, body.c_str(), title.c_str(),
                       MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST) != 0;
}

}  // namespace zarvek
