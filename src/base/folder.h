#pragma once
// Files below a folder reached without following a symbolic link on the way. The folder is opened once;
// every name below it is resolved element by element from that open folder, each element refused when it
// is a link, so a folder inside swapped for a link to somewhere else can never lead a write, a rename or a
// deletion out of it. A link met as the last element is treated as what it is: deleted as a link, replaced
// by a new file, never followed.
//
// Relative names use "/" or the system's separator; "." elements are skipped, ".." and absolute names are
// refused. Errors carry only the system's reason, like the rest of the file layer.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "base/file.h"
#include "base/file_io.h"

namespace zarvek {

enum class Missing {
    Fail,
    Create,  // missing folders on the way are created (mode 0755)
};

class Folder {
  public:
    Folder() = default;
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    // The folder at `path`. Links in `path` itself are followed: the folder is the caller's choice, and
    // only what lies below it is guarded.
    static Result<Folder> open(const std::filesystem::path& path, Missing missing = Missing::Fail);

    bool isOpen() const { return handle_ != kNoHandle; }

    // The folder `relative` below this one.
    Result<Folder> folder(const std::filesystem::path& relative, Missing missing = Missing::Fail) const;

    // A file for reading; a link as the last element is refused.
    Result<File> openRead(const std::filesystem::path& relative) const;
    // A new empty file for writing: whatever entry stands under the name (a link, a file with other names
    // elsewhere) is removed first, so the bytes written can only land in a file of this folder.
    Result<File> create(const std::filesystem::path& relative, unsigned permissions) const;
    // A file for reading and writing with its content kept, created when missing. A link, or a file that
    // also has a name elsewhere, is not ours to write through: it is replaced by a new empty file.
    Result<File> openReadWrite(const std::filesystem::path& relative, unsigned permissions) const;

    // The entry itself: a link describes itself.
    Result<FileInfo> info(const std::filesystem::path& relative) const;
    // Clears the read-only state of a regular file; true when it was one and was changed.
    bool makeWritable(const std::filesystem::path& relative) const;
    // Removes a file or a link (as a link); a folder is refused.
    Status removeFile(const std::filesystem::path& relative) const;
    // Removes an empty folder; one with content, or a link, is refused.
    Status removeEmptyFolder(const std::filesystem::path& relative) const;
    // Removes a file, a link or a folder with everything in it, never descending through a link. A
    // missing entry is success.
    Status removeAll(const std::filesystem::path& relative) const;
    // Renames `from` to `to`, both below this folder, replacing a file (or a link) at `to`.
    Status rename(const std::filesystem::path& from, const std::filesystem::path& to) const;
    // Renames `from` below this folder to `to` below `target`.
    Status renameInto(const std::filesystem::path& from, const Folder& target,
                      const std::filesystem::path& to) const;

    // Flushes the data of every file on the file system of this folder.
    Status flushFileSystem() const;
    // Makes the names in this folder durable. Best effort.
    Status flushEntries() const;

    // writeFileAtomic below this folder (see base/file.h); missing folders on the way are created.
    Status writeFileAtomic(const std::filesystem::path& relative, std::string_view data,
                           const AtomicWrite& how = {}) const;

  private:
    using Handle = std::intptr_t;
    static constexpr Handle kNoHandle = -1;
    explicit Folder(Handle handle) : handle_(handle) {}
    Handle handle_ = kNoHandle;
};

// For callers that hold full names: `path` must lie strictly below `root`, and is reached from `root`
// through a Folder. A `path` not below `root` is refused.
Result<std::filesystem::path> relativeBelow(const std::filesystem::path& root,
                                            const std::filesystem::path& path);
Result<File> createBelow(const std::filesystem::path& root, const std::filesystem::path& path,
                         unsigned permissions);
Result<File> openReadWriteBelow(const std::filesystem::path& root, const std::filesystem::path& path,
                                unsigned permissions);
// Creates the folder `path` and the missing ones between `root` and it (mode 0755), `root` included.
Status createFoldersBelow(const std::filesystem::path& root, const std::filesystem::path& path);
// The one atomic write, of the file `name` directly in `folder`; error texts name the file `shown`.
Status writeFileAtomicIn(const Folder& folder, const std::filesystem::path& name,
                         const std::filesystem::path& shown, std::string_view data, const AtomicWrite& how);
// writeFileAtomic of `path` below `root` (created when missing).
Status writeFileAtomicBelow(const std::filesystem::path& root, const std::filesystem::path& path,
                            std::string_view data);

}  // namespace zarvek
