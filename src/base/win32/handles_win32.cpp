// Handles, reasons and the NT calls that act on an open entry rather than on a name: deleting and
// renaming through a handle cannot be redirected by a link swapped in under the name meanwhile.

#include <windows.h>
#include <winternl.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/win32/handles.h"
#include "base/win32/wide.h"

namespace zarvek::win32 {

namespace {

// Information classes and flags of the Windows 10 forms, which mingw's headers do not all name.
constexpr int kFileDispositionInformationEx = 64;
constexpr int kFileRenameInformationEx = 65;
constexpr ULONG kDispositionDelete = 0x1;
constexpr ULONG kDispositionPosixSemantics = 0x2;
constexpr ULONG kDispositionIgnoreReadOnly = 0x10;
constexpr ULONG kRenameReplaceIfExists = 0x1;
constexpr ULONG kRenamePosixSemantics = 0x2;
constexpr ULONG kRenameIgnoreReadOnly = 0x40;

constexpr NTSTATUS kStatusNotImplemented = static_cast<NTSTATUS>(0xC0000002);
constexpr NTSTATUS kStatusInvalidInfoClass = static_cast<NTSTATUS>(0xC0000003);
constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS kStatusNotSupported = static_cast<NTSTATUS>(0xC00000BB);
constexpr NTSTATUS kStatusCannotDelete = static_cast<NTSTATUS>(0xC0000121);

// The Windows 10 forms are missing on older systems and some file systems (FAT): the classic form follows.
bool unsupported(NTSTATUS status) {
    return status == kStatusNotImplemented || status == kStatusInvalidInfoClass ||
           status == kStatusInvalidParameter || status == kStatusNotSupported;
}

NTSTATUS setInformation(HANDLE handle, void* data, ULONG size, int informationClass) {
    IO_STATUS_BLOCK io{};
    return NtSetInformationFile(handle, &io, data, size,
                                static_cast<FILE_INFORMATION_CLASS>(informationClass));
}

}  // namespace

std::int64_t nanosSince1970(unsigned long low, unsigned long high) {
    constexpr std::int64_t kStepsFrom1601To1970 = 116444736000000000LL;
    const auto steps = static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
    return (steps - kStepsFrom1601To1970) * 100;
}

Error reason(unsigned long code) {
    return systemError(static_cast<int>(code));
}

Error lastReason() {
    return reason(::GetLastError());
}

unsigned long codeOfStatus(long status) {
    return RtlNtStatusToDosError(status);
}

Error statusReason(long status) {
    return reason(codeOfStatus(status));
}

Result<HandleInfo> infoOf(RawHandle handle) {
    BY_HANDLE_FILE_INFORMATION basic{};
    if (!::GetFileInformationByHandle(handle, &basic)) {
        return fail(lastReason());
    }
    HandleInfo out;
    out.attributes = basic.dwFileAttributes;
    out.links = basic.nNumberOfLinks;
    if ((basic.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
            return fail(lastReason());
        }
        out.isLink = tag.ReparseTag == IO_REPARSE_TAG_SYMLINK ||
                     tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT ||
                     IsReparseTagNameSurrogate(tag.ReparseTag);
    }
    if (out.isLink) {
        out.file.type = FileType::Symlink;
    } else if ((basic.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        out.file.type = FileType::Directory;
    } else if (::GetFileType(handle) == FILE_TYPE_DISK) {
        out.file.type = FileType::Regular;
    }
    out.file.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(basic.nFileSizeHigh) << 32) |
                                              basic.nFileSizeLow);
    out.file.mtimeNanos =
        nanosSince1970(basic.ftLastWriteTime.dwLowDateTime, basic.ftLastWriteTime.dwHighDateTime);
    return out;
}

bool clearReadOnly(RawHandle handle, unsigned long attributes) {
    FILE_BASIC_INFO basic{};  // zero times leave the entry's times as they are
    basic.FileAttributes = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) {
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    }
    return ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) != 0;
}

Status deleteOpened(RawHandle handle) {
    ULONG flags = kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly;
    NTSTATUS status = setInformation(handle, &flags, sizeof flags, kFileDispositionInformationEx);
    if (status >= 0) {
        return {};
    }
    if (!unsupported(status)) {
        return fail(statusReason(status));
    }
    FILE_DISPOSITION_INFORMATION classic{};
    classic.DoDeleteFile = TRUE;
    status = setInformation(handle, &classic, sizeof classic, FileDispositionInformation);
    if (status == kStatusCannotDelete) {
        // A read-only file: the classic form wants the attribute cleared first, where the handle may.
        FILE_BASIC_INFO basic{};
        if (::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
            (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0 &&
            clearReadOnly(handle, basic.FileAttributes)) {
            status = setInformation(handle, &classic, sizeof classic, FileDispositionInformation);
        }
    }
    if (status < 0) {
        return fail(statusReason(status));
    }
    return {};
}

Status renameOpened(RawHandle handle, RawHandle folder, const wchar_t* name, std::size_t length) {
    // The name follows the fixed part of the record, which must stay aligned for its handle member.
    const std::size_t nameBytes = length * sizeof(wchar_t);
    const std::size_t size = offsetof(FILE_RENAME_INFORMATION, FileName) + nameBytes + sizeof(wchar_t);
    std::vector<std::uint64_t> storage((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t), 0);
    auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(storage.data());
    info->RootDirectory = folder;
    info->FileNameLength = static_cast<ULONG>(nameBytes);
    std::memcpy(info->FileName, name, nameBytes);

    // The Windows 10 form replaces a read-only file and one still open elsewhere, as a POSIX rename does.
    ULONG flags = kRenameReplaceIfExists | kRenamePosixSemantics | kRenameIgnoreReadOnly;
    static_assert(offsetof(FILE_RENAME_INFORMATION, ReplaceIfExists) == 0);
    std::memcpy(storage.data(), &flags, sizeof flags);
    NTSTATUS status = setInformation(handle, info, static_cast<ULONG>(size), kFileRenameInformationEx);
    if (status >= 0) {
        return {};
    }
    if (!unsupported(status)) {
        return fail(statusReason(status));
    }
    flags = 0;
    std::memcpy(storage.data(), &flags, sizeof flags);
    info->ReplaceIfExists = TRUE;
    status = setInformation(handle, info, static_cast<ULONG>(size), FileRenameInformation);
    if (status < 0) {
        return fail(statusReason(status));
    }
    return {};
}

Status flushVolumeOf(RawHandle handle) {
    wchar_t path[MAX_PATH * 4];
    DWORD length = ::GetFinalPathNameByHandleW(handle, path, static_cast<DWORD>(std::size(path)),
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= std::size(path)) {
        return {};  // no drive name to reach the volume by (a network share): nothing to flush by hand
    }
    wchar_t volume[MAX_PATH * 4];
    if (!::GetVolumePathNameW(path, volume, static_cast<DWORD>(std::size(volume)))) {
        return {};
    }
    // "\\?\C:\" names the root folder; the volume device is "\\.\C:".
    std::wstring device = volume;
    if (device.starts_with(L"\\\\?\\")) {
        device.erase(0, 4);
    }
    while (!device.empty() && device.back() == L'\\') {
        device.pop_back();
    }
    if (device.size() != 2 || device[1] != L':') {
        return {};
    }
    device = L"\\\\.\\" + device;
    OwnedHandle opened(::CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!opened.valid()) {
        return {};  // without administrator rights the volume cannot be opened for writing
    }
    if (!::FlushFileBuffers(opened.get())) {
        const DWORD code = ::GetLastError();
        // A volume that cannot be flushed as a whole (Wine's, some network and virtual ones) leaves only
        // what each file's own flush did.
        if (code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED || code == ERROR_ACCESS_DENIED) {
            return {};
        }
        return fail(reason(code));
    }
    return {};
}

}  // namespace zarvek::win32
