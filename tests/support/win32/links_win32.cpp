#include <windows.h>

#include <winioctl.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "base/path_text.h"
#include "support/links.h"

namespace zarvek::testing {

void makeSymlink(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::error_code ec;
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (std::filesystem::is_directory(target, ec)) {
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    }
    if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) {
        throw std::runtime_error("cannot link " + pathToUtf8(link) + " to " + pathToUtf8(target) +
                                 ": error " + std::to_string(::GetLastError()));
    }
    // Asked of the system itself, not of the file layer under test.
    const DWORD attributes = ::GetFileAttributesW(link.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        throw std::runtime_error("the system reported the link made, yet there is none");
    }
}

namespace {

// The reparse data a symbolic link or a mount point carries, as FSCTL_GET_REPARSE_POINT hands it out: the
// tag, the data length and a reserved word; then the substitute and print names' offsets and lengths in
// bytes (four 16-bit words), a link's flags word, and the path buffer the offsets count from.
std::wstring printNameOf(const std::vector<unsigned char>& data) {
    auto word = [&](std::size_t at) {
        std::uint16_t v = 0;
        std::memcpy(&v, data.data() + at, sizeof v);
        return static_cast<std::size_t>(v);
    };
    std::uint32_t tag = 0;
    std::memcpy(&tag, data.data(), sizeof tag);
    const std::size_t buffer = tag == IO_REPARSE_TAG_SYMLINK ? 20 : 16;
    if ((tag != IO_REPARSE_TAG_SYMLINK && tag != IO_REPARSE_TAG_MOUNT_POINT) || data.size() < buffer) {
        return {};
    }
    const std::size_t offset = buffer + word(12);
    const std::size_t length = word(14);
    if (offset + length > data.size()) {
        return {};
    }
    std::wstring name(length / sizeof(wchar_t), L'\0');
    std::memcpy(name.data(), data.data() + offset, name.size() * sizeof(wchar_t));
    return name;
}

}  // namespace

std::filesystem::path linkTarget(const std::filesystem::path& path) {
    HANDLE h =
        ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return {};
    }
    std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    const BOOL read = ::DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                                        static_cast<DWORD>(data.size()), &got, nullptr);
    ::CloseHandle(h);
    if (!read) {
        return {};
    }
    data.resize(got);
    return std::filesystem::path(printNameOf(data));
}

}  // namespace zarvek::testing
