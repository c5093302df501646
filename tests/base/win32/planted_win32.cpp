#include <windows.h>
#include <winioctl.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

#include "base/file.h"
#include "base/planted.h"
#include "support/links.h"

namespace zarvek::testing {

namespace {

std::string lastReason() {
    return systemErrorText(static_cast<int>(::GetLastError()));
}

void putShort(std::vector<unsigned char>& out, std::size_t at, std::size_t value) {
    const auto v = static_cast<std::uint16_t>(value);
    std::memcpy(out.data() + at, &v, sizeof v);
}

}  // namespace

std::string plantSymlink(const std::filesystem::path& target, const std::filesystem::path& link) {
    try {
        makeSymlink(target, link);
    } catch (const std::exception& e) {
        return e.what();
    }
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW(link.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return "CreateSymbolicLinkW reported success, but no entry has the link's name";
    }
    ::FindClose(search);
    // The tag of a reparse point is in dwReserved0 of its directory entry.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
        found.dwReserved0 != IO_REPARSE_TAG_SYMLINK) {
        return "CreateSymbolicLinkW reported success, but the entry is no symbolic link";
    }
    return {};
}

std::string makeJunction(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::error_code ec;
    const std::wstring print = std::filesystem::absolute(target, ec).native();
    const std::wstring substitute = L"\\??\\" + print;
    if (!::CreateDirectoryW(link.c_str(), nullptr)) {
        return lastReason();
    }
    HANDLE folder = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        std::string why = lastReason();
        ::RemoveDirectoryW(link.c_str());
        return why;
    }
    // A mount point's reparse data: the tag, the length of what follows the first eight bytes, then the
    // offset and length in bytes of the NT name and of the shown name, then both names, each ending in a
    // null character.
    const std::size_t substituteBytes = substitute.size() * sizeof(wchar_t);
    const std::size_t printBytes = print.size() * sizeof(wchar_t);
    const std::size_t dataBytes = 8 + substituteBytes + printBytes + 2 * sizeof(wchar_t);
    std::vector<unsigned char> data(8 + dataBytes, 0);
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(data.data(), &tag, sizeof tag);
    putShort(data, 4, dataBytes);
    putShort(data, 8, 0);
    putShort(data, 10, substituteBytes);
    putShort(data, 12, substituteBytes + sizeof(wchar_t));
    putShort(data, 14, printBytes);
    std::memcpy(data.data() + 16, substitute.data(), substituteBytes);
    std::memcpy(data.data() + 16 + substituteBytes + sizeof(wchar_t), print.data(), printBytes);
    DWORD returned = 0;
    const BOOL set = ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, data.data(),
                                       static_cast<DWORD>(data.size()), nullptr, 0, &returned, nullptr);
    std::string why = set ? std::string() : lastReason();
    ::CloseHandle(folder);
    if (!set) {
        ::RemoveDirectoryW(link.c_str());
    }
    return why;
}

std::string makeHardLink(const std::filesystem::path& existing, const std::filesystem::path& link) {
    return ::CreateHardLinkW(link.c_str(), existing.c_str(), nullptr) ? std::string() : lastReason();
}

void setReadOnly(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        ::SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_READONLY);
    }
}

bool isReadOnly(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

std::string wineVersion() {
    using Version = const char*(__cdecl*)();
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const FARPROC found = ntdll == nullptr ? nullptr : ::GetProcAddress(ntdll, "wine_get_version");
    // Through the generic function pointer type, which converts to any other without a warning.
    const auto version = reinterpret_cast<Version>(reinterpret_cast<void (*)()>(found));
    return version == nullptr ? std::string() : std::string(version());
}

}  // namespace zarvek::testing
