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

namespace {

// The Windows codes of the failures the base layer has words for.
struct CodeCondition {
    DWORD code;
    std::errc condition;
};

constexpr CodeCondition kCodeConditions[] = {
    {ERROR_FILE_NOT_FOUND, std::errc::no_such_file_or_directory},
    {ERROR_PATH_NOT_FOUND, std::errc::no_such_file_or_directory},
    {ERROR_INVALID_DRIVE, std::errc::no_such_file_or_directory},
    {ERROR_BAD_NETPATH, std::errc::no_such_file_or_directory},
    {ERROR_ACCESS_DENIED, std::errc::permission_denied},
    {ERROR_PRIVILEGE_NOT_HELD, std::errc::permission_denied},
    {ERROR_DIRECTORY, std::errc::not_a_directory},
    {ERROR_DISK_FULL, std::errc::no_space_on_device},
    {ERROR_HANDLE_DISK_FULL, std::errc::no_space_on_device},
    {ERROR_WRITE_PROTECT, std::errc::read_only_file_system},
    {ERROR_FILE_EXISTS, std::errc::file_exists},
    {ERROR_ALREADY_EXISTS, std::errc::file_exists},
    {ERROR_FILENAME_EXCED_RANGE, std::errc::filename_too_long},
    {ERROR_CANT_RESOLVE_FILENAME, std::errc::too_many_symbolic_link_levels},
    {ERROR_TOO_MANY_OPEN_FILES, std::errc::too_many_files_open},
    {ERROR_IO_DEVICE, std::errc::io_error},
    {ERROR_CRC, std::errc::io_error},
    {ERROR_READ_FAULT, std::errc::io_error},
    {ERROR_WRITE_FAULT, std::errc::io_error},
    {ERROR_SHARING_VIOLATION, std::errc::device_or_resource_busy},
    {ERROR_LOCK_VIOLATION, std::errc::device_or_resource_busy},
    {ERROR_BUSY, std::errc::device_or_resource_busy},
    {ERROR_NOT_SAME_DEVICE, std::errc::cross_device_link},
};

}  // namespace

std::optional<std::errc> systemErrorCondition(int code) {
    for (const CodeCondition& row : kCodeConditions) {
        if (row.code == static_cast<DWORD>(code)) {
            return row.condition;
        }
    }
    return std::nullopt;
}

std::string systemErrorText(const std::error_code& code) {
    if (code.category() == std::system_category()) {
        return systemErrorText(code.value());
    }
    // errno values from the C library, whose texts are plain English.
    return code.message();
}

}  // namespace zarvek
