#include "platform/win32/system_error_win32.h"

#include <windows.h>

#include <fmt/format.h>

#include "base/win32/wide.h"

namespace zarvek::win32 {

std::string errorText(std::uint32_t code) {
    wchar_t* buffer = nullptr;
    DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n != 0 && buffer != nullptr) {
        text = narrow(std::wstring_view(buffer, n));
    }
    if (buffer != nullptr) {
        ::LocalFree(buffer);
    }
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    if (text.empty()) {
        text = fmt::format("ошибка системы {}", code);
    }
    return text;
}

Error systemError(std::string_view what, std::uint32_t code) {
    return Error(fmt::format("{}: {}", what, errorText(code)));
}

OwnedHandle& OwnedHandle::operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
        reset();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

bool OwnedHandle::valid() const {
    return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE;
}

void OwnedHandle::reset() {
    if (valid()) {
        ::CloseHandle(handle_);
    }
    handle_ = nullptr;
}

}  // namespace zarvek::win32
