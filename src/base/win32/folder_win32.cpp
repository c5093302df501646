// Folders on Windows: every name below an open folder is opened with NtCreateFile relative to the handle
// of the folder that holds it, one element at a time and with FILE_OPEN_REPARSE_POINT, so a symbolic
// link or a junction is opened as itself and never followed; an element on the way that is one is
// refused. Deletion and renaming act on the handle of the opened entry, never on a name looked up again.

#include <windows.h>
#include <winternl.h>

#include <string>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/folder.h"
#include "base/win32/handles.h"

extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE FileHandle, HANDLE Event, PVOID ApcRoutine,
                                               PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock,
                                               PVOID FileInformation, ULONG Length,
                                               FILE_INFORMATION_CLASS FileInformationClass,
                                               BOOLEAN ReturnSingleEntry, PUNICODE_STRING FileName,
                                               BOOLEAN RestartScan);

namespace zarvek {

namespace {

using win32::lastReason;
using win32::OwnedHandle;
using win32::reason;
using win32::statusReason;

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

constexpr NTSTATUS kStatusNoMoreFiles = static_cast<NTSTATUS>(0x80000006);
constexpr NTSTATUS kStatusObjectNameCollision = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS kStatusFileIsADirectory = static_cast<NTSTATUS>(0xC00000BA);

HANDLE handleOf(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// The reason for a link met where a folder must be walked through.
Error linkOnTheWayReason() {
    constexpr DWORD kStoppedOnSymlink = 681;  // ERROR_STOPPED_ON_SYMLINK, unnamed in mingw's headers
    return reason(kStoppedOnSymlink);
}

// The result of one NtCreateFile below a folder.
struct Opened {
    OwnedHandle handle;
    NTSTATUS status = 0;
    bool ok() const { return status >= 0; }
};

// `name` (one element) in the folder `dir`, the entry itself whatever it is. Names are matched without
// regard to case, as Windows programs expect.
Opened openIn(HANDLE dir, const std::wstring& name, ACCESS_MASK access, ULONG disposition, ULONG options) {
    UNICODE_STRING text{};
    text.Buffer = const_cast<wchar_t*>(name.c_str());
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes{};
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, dir, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE h = nullptr;
    Opened out;
    out.status = NtCreateFile(
        &h, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, kShareAll, disposition,
        options | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT,
        nullptr, 0);
    if (out.ok()) {
        out.handle = OwnedHandle(h);
    }
    return out;
}

// The elements of a relative name, in the system's UTF-16.
Result<std::vector<std::wstring>> elementsOf(const std::filesystem::path& relative) {
    if (relative.has_root_path()) {
        return fail(reason(ERROR_BAD_PATHNAME));
    }
    std::vector<std::wstring> out;
    for (const auto& element : relative) {
        const std::wstring& e = element.native();
        if (e.empty() || e == L".") {
            continue;
        }
        if (e == L"..") {
            return fail(reason(ERROR_BAD_PATHNAME));
        }
        out.push_back(e);
    }
    return out;
}

Result<OwnedHandle> duplicate(HANDLE h) {
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        return fail(lastReason());
    }
    return OwnedHandle(copy);
}

// The folder `name` inside `dir`, never a link; created first when missing and asked to.
Result<OwnedHandle> openChildFolder(HANDLE dir, const std::wstring& name, Missing missing) {
    Opened child = openIn(dir, name, kFolderAccess, missing == Missing::Create ? FILE_OPEN_IF : FILE_OPEN,
                          FILE_DIRECTORY_FILE);
    if (!child.ok()) {
        return fail(statusReason(child.status));
    }
    auto info = ZTRY(win32::infoOf(child.handle.get()));
    if (info.isLink) {
        return fail(linkOnTheWayReason());
    }
    return std::move(child.handle);
}

// Walks from `start` through `count` elements.
Result<OwnedHandle> walk(HANDLE start, const std::vector<std::wstring>& elements, std::size_t count,
                         Missing missing) {
    OwnedHandle current = ZTRY(duplicate(start));
    for (std::size_t i = 0; i < count; ++i) {
        current = ZTRY(openChildFolder(current.get(), elements[i], missing));
    }
    return current;
}

// The open folder that holds the last element of `relative`, and that element's name.
struct Parent {
    OwnedHandle folder;
    std::wstring name;
};

Result<Parent> parentOf(HANDLE start, const std::filesystem::path& relative,
                        Missing missing = Missing::Fail) {
    auto elements = ZTRY(elementsOf(relative));
    if (elements.empty()) {
        return fail(reason(ERROR_BAD_PATHNAME));
    }
    OwnedHandle folder = ZTRY(walk(start, elements, elements.size() - 1, missing));
    return Parent{std::move(folder), std::move(elements.back())};
}

bool isMissing(NTSTATUS status) {
    const unsigned long code = win32::codeOfStatus(status);
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// The entry `name` opened for deleting it, with what a deletion may need besides: its attributes (a
// read-only file on a system without the newer deletion) and its listing (a folder). What the entry's
// sharing or rights refuse is left out.
Opened openForDeletion(HANDLE dir, const std::wstring& name) {
    Opened entry = openIn(
        dir, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | FILE_LIST_DIRECTORY, FILE_OPEN, 0);
    if (entry.ok() || isMissing(entry.status)) {
        return entry;
    }
    return openIn(dir, name, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, 0);
}

// Removes the file or link `name` in `dir`; a folder is refused.
Status removeEntry(HANDLE dir, const std::wstring& name) {
    Opened entry = openForDeletion(dir, name);
    if (!entry.ok()) {
        return fail(statusReason(entry.status));
    }
    auto info = ZTRY(win32::infoOf(entry.handle.get()));
    if (info.file.type == FileType::Directory) {
        return fail(isDirectoryReason());
    }
    return win32::deleteOpened(entry.handle.get());
}

// A new file under `name`; whatever stood there is removed first (a folder stays and refuses).
Result<OwnedHandle> createFresh(HANDLE dir, const std::wstring& name, ACCESS_MASK access) {
    NTSTATUS last = kStatusObjectNameCollision;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (auto removed = removeEntry(dir, name); !removed) {
            Opened probe = openIn(dir, name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0);
            if (probe.ok() || !isMissing(probe.status)) {
                return fail(removed.error());
            }
        }
        Opened created =
            openIn(dir, name, access | FILE_READ_ATTRIBUTES, FILE_CREATE, FILE_NON_DIRECTORY_FILE);
        if (created.ok()) {
            return std::move(created.handle);
        }
        last = created.status;
        if (last != kStatusObjectNameCollision) {
            break;
        }
        // Something took the name between the removal and the creation: remove it again.
    }
    return fail(statusReason(last));
}

// The names in the open folder `dir`, "." and ".." left out.
Result<std::vector<std::wstring>> namesIn(HANDLE dir) {
    std::vector<std::wstring> names;
    std::vector<std::uint64_t> buffer(8192);
    for (BOOLEAN restart = TRUE;; restart = FALSE) {
        IO_STATUS_BLOCK io{};
        NTSTATUS status = NtQueryDirectoryFile(dir, nullptr, nullptr, nullptr, &io, buffer.data(),
                                               static_cast<ULONG>(buffer.size() * sizeof(std::uint64_t)),
                                               FileDirectoryInformation, FALSE, nullptr, restart);
        if (status == kStatusNoMoreFiles) {
            return names;
        }
        if (status < 0) {
            return fail(statusReason(status));
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
        for (;;) {
            const auto* entry = reinterpret_cast<const FILE_DIRECTORY_INFORMATION*>(bytes);
            std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                names.push_back(std::move(name));
            }
            if (entry->NextEntryOffset == 0) {
                break;
            }
            bytes += entry->NextEntryOffset;
        }
    }
}

// Removes `name` in `dir` with everything below it, never descending through a link. Goes on after a
// failure and reports the first one.
Status removeTree(HANDLE dir, const std::wstring& name) {
    Opened entry = openForDeletion(dir, name);
    if (!entry.ok()) {
        if (isMissing(entry.status)) {
            return {};
        }
        return fail(statusReason(entry.status));
    }
    auto info = ZTRY(win32::infoOf(entry.handle.get()));
    Status first;
    if (info.file.type == FileType::Directory) {
        auto children = namesIn(entry.handle.get());
        if (!children) {
            return fail(children.error());
        }
        for (const std::wstring& child : *children) {
            Status removed = removeTree(entry.handle.get(), child);
            if (!removed && first) {
                first = removed;
            }
        }
    }
    Status deleted = win32::deleteOpened(entry.handle.get());
    if (!first) {
        return first;
    }
    return deleted;
}

}  // namespace

Folder::Folder(Folder&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        OwnedHandle previous(handle_ == kNoHandle ? nullptr : handleOf(handle_));
        handle_ = std::exchange(other.handle_, kNoHandle);
    }
    return *this;
}

Folder::~Folder() {
    OwnedHandle closed(handle_ == kNoHandle ? nullptr : handleOf(handle_));
}

Result<Folder> Folder::open(const std::filesystem::path& path, Missing missing) {
    if (missing == Missing::Create) {
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
        if (ec) {
            return fail(systemError(ec));
        }
    }
    // Backup semantics open a folder; links in `path` itself are followed, as the caller chose it.
    OwnedHandle folder(::CreateFileW(path.empty() ? L"." : path.c_str(), kFolderAccess, kShareAll, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder.valid()) {
        return fail(lastReason());
    }
    auto info = ZTRY(win32::infoOf(folder.get()));
    if (info.file.type != FileType::Directory) {
        return fail(reason(ERROR_DIRECTORY));
    }
    return Folder(reinterpret_cast<Handle>(folder.release()));
}

Result<Folder> Folder::folder(const std::filesystem::path& relative, Missing missing) const {
    auto elements = ZTRY(elementsOf(relative));
    OwnedHandle folder = ZTRY(walk(handleOf(handle_), elements, elements.size(), missing));
    return Folder(reinterpret_cast<Handle>(folder.release()));
}

Result<File> Folder::openRead(const std::filesystem::path& relative) const {
    Parent p = ZTRY(parentOf(handleOf(handle_), relative));
    Opened file = openIn(p.folder.get(), p.name, GENERIC_READ | FILE_READ_ATTRIBUTES, FILE_OPEN, 0);
    if (!file.ok()) {
        return fail(statusReason(file.status));
    }
    auto info = ZTRY(win32::infoOf(file.handle.get()));
    if (info.isLink) {
        return fail(linkOnTheWayReason());
    }
    return File(reinterpret_cast<File::Handle>(file.handle.release()));
}

Result<File> Folder::create(const std::filesystem::path& relative, unsigned /*permissions*/) const {
    Parent p = ZTRY(parentOf(handleOf(handle_), relative));
    OwnedHandle file = ZTRY(createFresh(p.folder.get(), p.name, GENERIC_WRITE));
    return File(reinterpret_cast<File::Handle>(file.release()));
}

Result<File> Folder::openReadWrite(const std::filesystem::path& relative, unsigned /*permissions*/) const {
    Parent p = ZTRY(parentOf(handleOf(handle_), relative));
    constexpr ACCESS_MASK kAccess = GENERIC_READ | GENERIC_WRITE | FILE_READ_ATTRIBUTES;
    Opened file = openIn(p.folder.get(), p.name, kAccess, FILE_OPEN_IF, FILE_NON_DIRECTORY_FILE);
    if (file.ok()) {
        auto info = ZTRY(win32::infoOf(file.handle.get()));
        if (info.file.type == FileType::Regular && info.links <= 1) {
            return File(reinterpret_cast<File::Handle>(file.handle.release()));
        }
        // A file that also lives under another name, or a link: writing would reach elsewhere.
    } else if (file.status != kStatusFileIsADirectory) {
        // A folder or a link to one refuses a file's open; the replacement below tells them apart.
        return fail(statusReason(file.status));
    }
    file.handle.reset();
    OwnedHandle fresh = ZTRY(createFresh(p.folder.get(), p.name, kAccess));
    return File(reinterpret_cast<File::Handle>(fresh.release()));
}

Result<FileInfo> Folder::info(const std::filesystem::path& relative) const {
    Parent p = ZTRY(parentOf(handleOf(handle_), relative));
    Opened entry = openIn(p.folder.get(), p.name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0);
    if (!entry.ok()) {
        return fail(statusReason(entry.status));
    }
    auto info = ZTRY(win32::infoOf(entry.handle.get()));
    return info.file;
}

bool Folder::makeWritable(const std::filesystem::path& relative) const {
    auto p = parentOf(handleOf(handle_), relative);
    if (!p) {
        return false;
    }
    Opened entry =
        openIn(p->folder.get(), p->name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, FILE_OPEN, 0);
    if (!entry.ok()) {
        return false;
    }
    auto info = win32::infoOf(entry.handle.get());
    return info && info->file.type == FileType::Regular &&
           win32::clearReadOnly(entry.handle.get(), info->attributes);
}

Status Folder::removeFile(const std::filesystem::path& relative) const {
    Parent p = ZTRY(parentOf(handleOf(handle_), relative));
    return removeEntry(p.folder.get(), p.name);
}

Status Folder::removeEmptyFolder(const std::filesystem::path& relative) const {
    Parent p = ZTRY(parentOf(handleOf(handle_), relative));
    Opened entry =
        openIn(p.folder.get(), p.name, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_DIRECTORY_FILE);
    if (!entry.ok()) {
        return fail(statusReason(entry.status));
    }
    auto info = ZTRY(win32::infoOf(entry.handle.get()));
    if (info.isLink) {
        return fail(reason(ERROR_DIRECTORY));
    }
    return win32::deleteOpened(entry.handle.get());
}

Status Folder::removeAll(const std::filesystem::path& relative) const {
    auto p = parentOf(handleOf(handle_), relative);
    if (!p) {
        // A folder on the way that is missing holds nothing to remove.
        const std::string& why = p.error().text();
        if (why == systemError(ERROR_FILE_NOT_FOUND).text() ||
            why == systemError(ERROR_PATH_NOT_FOUND).text()) {
            return {};
        }
        return fail(p.error());
    }
    return removeTree(p->folder.get(), p->name);
}

Status Folder::rename(const std::filesystem::path& from, const std::filesystem::path& to) const {
    return renameInto(from, *this, to);
}

Status Folder::renameInto(const std::filesystem::path& from, const Folder& target,
                          const std::filesystem::path& to) const {
    Parent source = ZTRY(parentOf(handleOf(handle_), from));
    Parent destination = ZTRY(parentOf(handleOf(target.handle_), to));
    Opened entry = openIn(source.folder.get(), source.name, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, 0);
    if (!entry.ok()) {
        return fail(statusReason(entry.status));
    }
    return win32::renameOpened(entry.handle.get(), destination.folder.get(), destination.name.c_str(),
                               destination.name.size());
}

Status Folder::flushFileSystem() const {
    return win32::flushVolumeOf(handleOf(handle_));
}

Status Folder::flushEntries() const {
    // The names of one folder cannot be flushed alone on Windows; NTFS logs a rename before it is done.
    return {};
}

}  // namespace zarvek
