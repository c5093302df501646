#pragma once
// The wide strings of the W functions, from and to the program's UTF-8. Windows halves only.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/path_text.h"

namespace zarvek::win32 {

inline std::wstring wide(std::string_view utf8) {
    const std::u16string u16 = utf16FromUtf8(utf8);
    return std::wstring(u16.begin(), u16.end());
}

inline std::string narrow(std::wstring_view wide) {
    return utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

}  // namespace zarvek::win32
