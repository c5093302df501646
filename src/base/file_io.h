#pragma once
// The portable file layer: an owned file handle and the few metadata and folder operations the program
// needs. Each OS has its implementation in base/<os>/; nothing above base calls the OS for files.
//
// Errors from this layer carry only the system's reason ("No such file or directory"); the caller says
// what failed on which file, usually through fileError(what, path, reason).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zarvek {

enum class FileType {
    Regular,
    Directory,
    Symlink,  // reported only when links are not followed
    Other,
};

struct FileInfo {
    FileType type = FileType::Other;
    std::int64_t size = 0;
    std::int64_t mtimeNanos = 0;  // modification time, nanoseconds since 1970-01-01 UTC
};

enum class Links {
    Follow,
    DoNotFollow,  // a symbolic link describes itself
};

// The metadata of `path`. The std::string form takes a name built as text, so that a loop over many
// files need not make a path object for each.
Result<FileInfo> fileInfo(const std::filesystem::path& path, Links links);
Result<FileInfo> fileInfo(const std::string& name, Links links);

// An open file, closed when the object goes. Move-only.
class File {
  public:
    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // For reading.
    static Result<File> openRead(const std::filesystem::path& path);
    // The `permissions` below are POSIX mode bits such as 0644; Windows has none and ignores them.
    // For writing, created with `permissions` or emptied if it exists.
    static Result<File> create(const std::filesystem::path& path, unsigned permissions);
    // For writing, a new file only: fails when anything already has the name, a symbolic link included.
    // The file gets exactly `permissions`, whatever the process's umask would have taken away.
    static Result<File> createNew(const std::filesystem::path& path, unsigned permissions);
    // For reading and writing, created with `permissions` if missing, its content kept.
    static Result<File> openReadWrite(const std::filesystem::path& path, unsigned permissions);
    // For writing at its end only, created with `permissions` if missing.
    static Result<File> openAppend(const std::filesystem::path& path, unsigned permissions);

    bool isOpen() const { return handle_ != kNoHandle; }

    // Reads up to `size` bytes at the current position; 0 at the end of the file.
    Result<std::size_t> read(char* buffer, std::size_t size);
    // Reads up to `size` bytes at `offset` without moving the position; 0 at the end of the file.
    Result<std::size_t> readAt(char* buffer, std::size_t size, std::int64_t offset);
    // Reads exactly `size` bytes at `offset`; a file that ends first is an input/output error.
    Status readExactlyAt(char* buffer, std::size_t size, std::int64_t offset);
    // Writes all of `data` at the current position (the end for openAppend).
    Status writeAll(std::string_view data);
    // Writes all of `data` at `offset` without moving the position.
    Status writeAllAt(std::string_view data, std::int64_t offset);

    Result<FileInfo> info() const;
    Result<std::int64_t> size() const;
    // Cuts or extends the file to `size` bytes.
    Status truncate(std::int64_t size);
    // Sets the permission bits exactly (the umask applied at creation may have taken some away).
    Status setPermissions(unsigned permissions);
    // Puts the file's data on the disk before returning.
    Status flush();
    // Asks the system to start writing this range to the disk now, without waiting; a hint only, so that
    // a later flush has less left to do. Where the system has no such call it does nothing.
    void startWriteback(std::int64_t offset, std::int64_t length);
    // Closes now and reports a late write error that only the close sees. The object is closed afterwards
    // whatever the result; closing a closed file succeeds.
    Status close();

  private:
    friend class Folder;  // opens files relative to itself
    // Wide enough for a descriptor or a HANDLE.
    using Handle = std::intptr_t;
    static constexpr Handle kNoHandle = -1;
    explicit File(Handle handle) : handle_(handle) {}
    Handle handle_ = kNoHandle;
};

// Flushes to the disk the data of every file on the file system that holds `folder`: one call makes
// everything written there so far durable. A folder that does not exist holds nothing to flush. Errors
// are "нет доступа к папке <folder>: <reason>" and "не удалось записать данные на диск в папке <folder>:
// <reason>".
Status flushFileSystem(const std::filesystem::path& folder);

// Whether flushFileSystem reaches the data of every file. Where it does not (Windows, whose volumes open for
// flushing only to administrators), a writer whose file must be durable before an index vouches for it
// flushes that file itself.
bool flushFileSystemReachesEveryFile();

// Makes the names in `folder` (a rename into it) durable. Best effort: where the system cannot do this
// for a folder it does nothing.
Status flushFolderEntries(const std::filesystem::path& folder);

// Clears the read-only state of a regular file. A symbolic link is never followed: changing the mode
// through it would reach the file it points to, which may lie anywhere. True when `path` was a regular
// file and was changed.
bool makeWritable(const std::filesystem::path& path);

// Removes a file (or a symbolic link itself); a folder is refused.
Status removeFile(const std::filesystem::path& path);
// Removes a folder that is empty; one with content is refused.
Status removeEmptyFolder(const std::filesystem::path& path);
// Renames `from` to `to`, replacing a file already at `to`.
Status renameOver(const std::filesystem::path& from, const std::filesystem::path& to);

// The system's reason for a folder found where a file is expected, for callers that refuse one themselves.
Error isDirectoryReason();

// "what path: reason" for a failure of this layer.
Error fileError(std::string_view what, const std::filesystem::path& path, const Error& reason);

}  // namespace zarvek
