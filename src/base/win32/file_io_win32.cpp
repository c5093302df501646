// The file layer on Windows. Files are opened sharing reading, writing and deletion, so that another
// program (or this one) may read, rename or delete a file while it is open, as on POSIX systems. Windows
// has no permission bits: the modes the layer is given are ignored here.

#include <windows.h>

#include <utility>

#include "base/file.h"
#include "base/file_io.h"
#include "base/win32/handles.h"
#include "base/win32/wide.h"

namespace zarvek {

namespace {

using win32::lastReason;
using win32::OwnedHandle;
using win32::reason;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handleOf(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

bool isFolder(const wchar_t* name) {
    const DWORD attributes = ::GetFileAttributesW(name);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Windows refuses to open a folder as a file with "access denied"; the layer says what the name is.
Error openReason(const wchar_t* name) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_ACCESS_DENIED && isFolder(name)) {
        return isDirectoryReason();
    }
    return reason(code);
}

Result<std::intptr_t> openHandle(const std::filesystem::path& path, DWORD access, DWORD disposition,
                                 DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    // Reading the metadata is always allowed, for info() and size().
    HANDLE h = ::CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES, kShareAll, nullptr, disposition,
                             flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return fail(openReason(path.c_str()));
    }
    return reinterpret_cast<std::intptr_t>(h);
}

// The entry under `name` itself: a link is opened as the link, a folder as a folder.
OwnedHandle openEntry(const wchar_t* name, DWORD access, Links links) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (links == Links::DoNotFollow) {
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    }
    return OwnedHandle(::CreateFileW(name, access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
}

Result<FileInfo> infoAt(const wchar_t* name, Links links) {
    // The metadata by name, without opening the entry: the file check asks this of every game file. Only a
    // reparse point needs the handle, for its tag or for what it leads to.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(name, GetFileExInfoStandard, &data)) {
        return fail(lastReason());
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        FileInfo info;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            info.type = FileType::Directory;
        } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0) {
            info.type = FileType::Regular;
        }
        info.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                              data.nFileSizeLow);
        info.mtimeNanos =
            win32::nanosSince1970(data.ftLastWriteTime.dwLowDateTime, data.ftLastWriteTime.dwHighDateTime);
        return info;
    }
    OwnedHandle entry = openEntry(name, FILE_READ_ATTRIBUTES, links);
    if (!entry.valid()) {
        return fail(lastReason());
    }
    auto info = ZTRY(win32::infoOf(entry.get()));
    return info.file;
}

Status truncateHandle(HANDLE h, std::int64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    if (!::SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end)) {
        return fail(lastReason());
    }
    return {};
}

// A positioned transfer moves a synchronous handle's position; it is put back so that reads and writes
// at the position go on where they were, as with pread and pwrite.
class PositionKept {
  public:
    explicit PositionKept(HANDLE h) : handle_(h) {
        LARGE_INTEGER zero{};
        kept_ = ::SetFilePointerEx(h, zero, &position_, FILE_CURRENT) != 0;
    }
    ~PositionKept() {
        if (kept_) {
            ::SetFilePointerEx(handle_, position_, nullptr, FILE_BEGIN);
        }
    }
    PositionKept(const PositionKept&) = delete;
    PositionKept& operator=(const PositionKept&) = delete;

  private:
    HANDLE handle_;
    LARGE_INTEGER position_{};
    bool kept_ = false;
};

OVERLAPPED at(std::int64_t offset) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    return where;
}

DWORD chunkOf(std::size_t size) {
    constexpr std::size_t kMost = 1u << 30;
    return static_cast<DWORD>(size < kMost ? size : kMost);
}

}  // namespace

Result<FileInfo> fileInfo(const std::filesystem::path& path, Links links) {
    return infoAt(path.c_str(), links);
}

Result<FileInfo> fileInfo(const std::string& name, Links links) {
    return infoAt(win32::wide(name).c_str(), links);
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        (void)close();  // a move cannot report; a caller that cares closes first
        handle_ = std::exchange(other.handle_, kNoHandle);
    }
    return *this;
}

File::~File() {
    (void)close();  // a destructor cannot report; a caller that cares closes first
}

Result<File> File::openRead(const std::filesystem::path& path) {
    // Backup semantics let a folder open too, as on POSIX systems; reading it then fails.
    return File(ZTRY(openHandle(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS)));
}

Result<File> File::create(const std::filesystem::path& path, unsigned /*permissions*/) {
    // Emptied through the handle rather than by CREATE_ALWAYS, which refuses hidden and system files.
    File file(ZTRY(openHandle(path, GENERIC_WRITE, OPEN_ALWAYS)));
    ZTRY(truncateHandle(handleOf(file.handle_), 0));
    return file;
}

Result<File> File::createNew(const std::filesystem::path& path, unsigned /*permissions*/) {
    // CREATE_NEW fails on any existing name, a link included, and never follows one.
    return File(ZTRY(
        openHandle(path, GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT)));
}

Result<File> File::openReadWrite(const std::filesystem::path& path, unsigned /*permissions*/) {
    return File(ZTRY(openHandle(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS)));
}

Result<File> File::openAppend(const std::filesystem::path& path, unsigned /*permissions*/) {
    // Without FILE_WRITE_DATA every write goes to the end of the file, whoever else appends to it.
    return File(ZTRY(openHandle(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_ALWAYS)));
}

Result<std::size_t> File::read(char* buffer, std::size_t size) {
    DWORD n = 0;
    if (!::ReadFile(handleOf(handle_), buffer, chunkOf(size), &n, nullptr)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) {
            return 0;
        }
        return fail(reason(code));
    }
    return static_cast<std::size_t>(n);
}

Result<std::size_t> File::readAt(char* buffer, std::size_t size, std::int64_t offset) {
    PositionKept kept(handleOf(handle_));
    OVERLAPPED where = at(offset);
    DWORD n = 0;
    if (!::ReadFile(handleOf(handle_), buffer, chunkOf(size), &n, &where)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_HANDLE_EOF) {
            return 0;
        }
        return fail(reason(code));
    }
    return static_cast<std::size_t>(n);
}

Status File::readExactlyAt(char* buffer, std::size_t size, std::int64_t offset) {
    while (size > 0) {
        std::size_t n = ZTRY(readAt(buffer, size, offset));
        if (n == 0) {
            return fail(reason(ERROR_HANDLE_EOF));
        }
        buffer += n;
        size -= n;
        offset += static_cast<std::int64_t>(n);
    }
    return {};
}

Status File::writeAll(std::string_view data) {
    while (!data.empty()) {
        DWORD n = 0;
        if (!::WriteFile(handleOf(handle_), data.data(), chunkOf(data.size()), &n, nullptr)) {
            return fail(lastReason());
        }
        if (n == 0) {
            return fail(reason(ERROR_WRITE_FAULT));  // no progress: repeating would never end
        }
        data.remove_prefix(n);
    }
    return {};
}

Status File::writeAllAt(std::string_view data, std::int64_t offset) {
    PositionKept kept(handleOf(handle_));
    while (!data.empty()) {
        OVERLAPPED where = at(offset);
        DWORD n = 0;
        if (!::WriteFile(handleOf(handle_), data.data(), chunkOf(data.size()), &n, &where)) {
            return fail(lastReason());
        }
        if (n == 0) {
            return fail(reason(ERROR_WRITE_FAULT));
        }
        data.remove_prefix(n);
        offset += n;
    }
    return {};
}

Result<FileInfo> File::info() const {
    auto info = ZTRY(win32::infoOf(handleOf(handle_)));
    return info.file;
}

Result<std::int64_t> File::size() const {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handleOf(handle_), &size)) {
        return fail(lastReason());
    }
    return static_cast<std::int64_t>(size.QuadPart);
}

Status File::truncate(std::int64_t size) {
    return truncateHandle(handleOf(handle_), size);
}

Status File::setPermissions(unsigned /*permissions*/) {
    return {};  // no permission bits on Windows
}

Status File::flush() {
    if (!::FlushFileBuffers(handleOf(handle_))) {
        return fail(lastReason());
    }
    return {};
}

void File::startWriteback(std::int64_t /*offset*/, std::int64_t /*length*/) {
    // Windows has no call that starts the write of a range without waiting for it.
}

Status File::close() {
    if (handle_ == kNoHandle) {
        return {};
    }
    const BOOL closed = ::CloseHandle(handleOf(std::exchange(handle_, kNoHandle)));
    if (!closed) {
        return fail(lastReason());
    }
    return {};
}

Status flushFileSystem(const std::filesystem::path& folder) {
    OwnedHandle opened = openEntry(folder.c_str(), FILE_READ_ATTRIBUTES, Links::Follow);
    if (!opened.valid()) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            return {};
        }
        return fail(fileError("нет доступа к папке", folder, reason(code)));
    }
    auto info = win32::infoOf(opened.get());
    if (!info) {
        return fail(fileError("нет доступа к папке", folder, info.error()));
    }
    if (info->file.type != FileType::Directory) {
        return fail(fileError("нет доступа к папке", folder, reason(ERROR_DIRECTORY)));
    }
    if (auto flushed = win32::flushVolumeOf(opened.get()); !flushed) {
        return fail(fileError("не удалось записать данные на диск в папке", folder, flushed.error()));
    }
    return {};
}

bool flushFileSystemReachesEveryFile() {
    return false;
}

Status flushFolderEntries(const std::filesystem::path& folder) {
    // The names of a folder cannot be flushed alone on Windows; renames are written through instead. The
    // folder is still checked, so that a wrong name is reported as on other systems.
    OwnedHandle opened =
        openEntry(folder.empty() ? L"." : folder.c_str(), FILE_READ_ATTRIBUTES, Links::Follow);
    if (!opened.valid()) {
        return fail(lastReason());
    }
    auto info = ZTRY(win32::infoOf(opened.get()));
    if (info.file.type != FileType::Directory) {
        return fail(reason(ERROR_DIRECTORY));
    }
    return {};
}

bool makeWritable(const std::filesystem::path& path) {
    OwnedHandle entry =
        openEntry(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, Links::DoNotFollow);
    if (!entry.valid()) {
        return false;
    }
    auto info = win32::infoOf(entry.get());
    if (!info || info->file.type != FileType::Regular) {
        return false;
    }
    return win32::clearReadOnly(entry.get(), info->attributes);
}

Status removeFile(const std::filesystem::path& path) {
    OwnedHandle entry =
        openEntry(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, Links::DoNotFollow);
    if (!entry.valid()) {
        entry = openEntry(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, Links::DoNotFollow);
    }
    if (!entry.valid()) {
        return fail(lastReason());
    }
    auto info = ZTRY(win32::infoOf(entry.get()));
    if (info.file.type == FileType::Directory) {
        return fail(isDirectoryReason());
    }
    return win32::deleteOpened(entry.get());
}

Status removeEmptyFolder(const std::filesystem::path& path) {
    OwnedHandle entry = openEntry(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, Links::DoNotFollow);
    if (!entry.valid()) {
        return fail(lastReason());
    }
    auto info = ZTRY(win32::infoOf(entry.get()));
    if (info.file.type != FileType::Directory) {
        return fail(reason(ERROR_DIRECTORY));
    }
    return win32::deleteOpened(entry.get());
}

Status renameOver(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_ACCESS_DENIED && isFolder(to.c_str())) {
            return fail(isDirectoryReason());
        }
        return fail(reason(code));
    }
    return {};
}

Error isDirectoryReason() {
    constexpr DWORD kDirectoryNotSupported =
        336;  // ERROR_DIRECTORY_NOT_SUPPORTED, unnamed in mingw's headers
    return reason(kDirectoryNotSupported);
}

}  // namespace zarvek
