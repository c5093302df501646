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

std::optional<std::errc> systemErrorCondition(int code) {
    switch (static_cast<DWORD>(code)) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
            return std::errc::no_such_file_or_directory;
        case ERROR_ACCESS_DENIED:
        case ERROR_PRIVILEGE_NOT_HELD:
            return std::errc::permission_denied;
        case ERROR_DIRECTORY:
            return std::errc::not_a_directory;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return std::errc::no_space_on_device;
        case ERROR_WRITE_PROTECT:
            return std::errc::read_only_file_system;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return std::errc::file_exists;
        case ERROR_FILENAME_EXCED_RANGE:
            return std::errc::filename_too_long;
        case ERROR_CANT_RESOLVE_FILENAME:
            return std::errc::too_many_symbolic_link_levels;
        case ERROR_TOO_MANY_OPEN_FILES:
            return std::errc::too_many_files_open;
        case ERROR_IO_DEVICE:
        case ERROR_CRC:
        case ERROR_READ_FAULT:
        case ERROR_WRITE_FAULT:
            return std::errc::io_error;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_BUSY:
            return std::errc::device_or_resource_busy;
        case ERROR_NOT_SAME_DEVICE:
            return std::errc::cross_device_link;
        default:
            return std::nullopt;
    }
}

std::string systemErrorText(const std::error_code& code) {
    if (code.category() == std::system_category()) {
        return systemErrorText(code.value());
    }
    // errno values from the C library, whose texts are plain English.
    return code.message();
}

}  // namespace zarvek
