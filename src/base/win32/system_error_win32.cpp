// The system's own wording of a Windows error code, in the language of the user's Windows. The standard
// library's system_category() asks for the ANSI form, which turns a Russian message into question marks.

#include <windows.h>

#include <fmt/format.h>

#include "base/file.h"
#include "base/win32/wide.h"

namespace zarvek {

std::string systemErrorText(int code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length != 0 && buffer != nullptr) {
        text = win32::narrow(std::wstring_view(buffer, length));
    }
    if (buffer != nullptr) {
        ::LocalFree(buffer);
    }
    // The messages end in a full stop and a line break; the reason is one part of a longer sentence.
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    if (text.empty()) {
        return fmt::format("ошибка Windows {}", static_cast<unsigned>(code));
    }
    return text;
}

std::string systemErrorText(const std::error_code& code) {
    if (code.category() == std::system_category()) {
        return systemErrorText(code.value());
    }
    // errno values from the C library, whose texts are plain English.
    return code.message();
}

}  // namespace zarvek
