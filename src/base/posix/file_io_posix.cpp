// The file layer on POSIX systems. Every call that may be interrupted by a signal is repeated.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file.h"
#include "base/file_io.h"
#include "base/posix/owned_fd.h"
#include "base/posix/stat_info.h"

namespace zarvek {

namespace {

Error reason(int code) {
    return systemError(code);
}

// Has to run straight after the failed call, before another call can overwrite errno.
Error lastReason() {
    return reason(errno);
}

int fdOf(std::intptr_t handle) {
    return static_cast<int>(handle);
}

// With Follow a symlink is reported as its target; otherwise the link itself is described, the
// only way to get FileType::Symlink here.
Result<FileInfo> infoAt(const char* name, Links links) {
    struct ::stat st {};
    int rc = links == Links::Follow ? ::stat(name, &st) : ::lstat(name, &st);
    if (rc != 0) {
        return fail(lastReason());
    }
    return fileInfoOf(st);
}

// Returns the descriptor, or a negative value with errno left for the caller to read. O_CLOEXEC
// keeps the descriptor from leaking into programs this process starts; `permissions` matter only
// when O_CREAT makes a file.
int openFd(const std::filesystem::path& path, int flags, unsigned permissions) {
    for (;;) {
        int fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(permissions));
        if (fd >= 0 || errno != EINTR) {
            return fd;
        }
    }
}

}  // namespace

// Shared by the lookups by path and by open file, so both report the same fields. Sockets, pipes
// and devices match no branch and keep FileInfo's default type.
FileInfo fileInfoOf(const struct ::stat& st) {
    FileInfo info;
    if (S_ISREG(st.st_mode)) {
        info.type = FileType::Regular;
    } else if (S_ISDIR(st.st_mode)) {
        info.type = FileType::Directory;
    } else if (S_ISLNK(st.st_mode)) {
        info.type = FileType::Symlink;
    }
    info.size = st.st_size;
    // The cast comes before the multiplication so that it is done in 64 bits: 1700000000 seconds
    // and 5 ns give 1700000000000000005.
    info.mtimeNanos = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return info;
}

Result<FileInfo> fileInfo(const std::filesystem::path& path, Links links) {
    return infoAt(path.c_str(), links);
}

Result<FileInfo> fileInfo(const std::string& name, Links links) {
    return infoAt(name.c_str(), links);
}

File::File(File&& other) noexcept : handle_(other.handle_) {
    // The source gives up the handle, so its destructor closes nothing and the descriptor has one
    // owner.
    other.handle_ = kNoHandle;
}

File& File::operator=(File&& other) noexcept {
    // Without this check a self-move would close the file it is meant to keep.
    if (this != &other) {
        (void)close();
        handle_ = other.handle_;
        other.handle_ = kNoHandle;
    }
    return *this;
}

File::~File() {
    (void)close();
}

Result<File> File::openRead(const std::filesystem::path& path) {
    int fd = openFd(path, O_RDONLY, 0);
    if (fd < 0) {
        return fail(lastReason());
    }
    return File(fd);
}

// An existing file is emptied and keeps its permissions; `permissions`, narrowed by the umask,
// apply to a new one.
Result<File> File::create(const std::filesystem::path& path, unsigned permissions) {
    int fd = openFd(path, O_WRONLY | O_CREAT | O_TRUNC, permissions);
    if (fd < 0) {
        return fail(lastReason());
    }
    return File(fd);
}

Result<File> File::createNew(const std::filesystem::path& path, unsigned permissions) {
    // O_EXCL fails when the name is taken, even by a dangling symlink, so the failure path below
    // does not delete a file that was there before.
    int fd = openFd(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, permissions);
    if (fd < 0) {
        return fail(lastReason());
    }
    File file(fd);
    // The umask may have narrowed the bits: an executable written here must stay executable.
    if (::fchmod(fd, static_cast<mode_t>(permissions)) != 0) {
        // Saved first, because close and unlink may change errno.
        Error why = lastReason();
        (void)file.close();
        ::unlink(path.c_str());
        return fail(why);
    }
    return file;
}

// There is no O_TRUNC, so existing contents stay.
Result<File> File::openReadWrite(const std::filesystem::path& path, unsigned permissions) {
    int fd = openFd(path, O_RDWR | O_CREAT, permissions);
    if (fd < 0) {
        return fail(lastReason());
    }
    return File(fd);
}

Result<File> File::openAppend(const std::filesystem::path& path, unsigned permissions) {
    // With O_APPEND the system moves to the current end of the file before each write, even when
    // another process has made it longer.
    int fd = openFd(path, O_WRONLY | O_APPEND | O_CREAT, permissions);
    if (fd < 0) {
        return fail(lastReason());
    }
    return File(fd);
}

// May return fewer bytes than asked; for a nonzero size, 0 means the end of the file.
Result<std::size_t> File::read(char* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(fdOf(handle_), buffer, size);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            return fail(lastReason());
        }
    }
}

// Leaves the file position alone, so it does not disturb read().
Result<std::size_t> File::readAt(char* buffer, std::size_t size, std::int64_t offset) {
    for (;;) {
        ssize_t n = ::pread(fdOf(handle_), buffer, size, static_cast<off_t>(offset));
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            return fail(lastReason());
        }
    }
}

// Repeats short reads: if 10 bytes at offset 100 first yield 6, the next call asks for 4 at 106.
// Reaching the end of the file early is an EIO error, and the buffer may then be partly filled.
Status File::readExactlyAt(char* buffer, std::size_t size, std::int64_t offset) {
    while (size > 0) {
        std::size_t n = ZTRY(readAt(buffer, size, offset));
        if (n == 0) {
            return fail(reason(EIO));
        }
        buffer += n;
        size -= n;
        offset += static_cast<std::int64_t>(n);
    }
    return {};
}

// One write may take only part of the data, so the rest is offered again. After a failure, an
// earlier part may already be in the file.
Status File::writeAll(std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fdOf(handle_), data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(lastReason());
        }
        if (n == 0) {
            return fail(reason(EIO));  // no progress: repeating would never end
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Status File::writeAllAt(std::string_view data, std::int64_t offset) {
    while (!data.empty()) {
        ssize_t n = ::pwrite(fdOf(handle_), data.data(), data.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(lastReason());
        }
        if (n == 0) {
            return fail(reason(EIO));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
    return {};
}

Result<FileInfo> File::info() const {
    struct ::stat st {};
    if (::fstat(fdOf(handle_), &st) != 0) {
        return fail(lastReason());
    }
    return fileInfoOf(st);
}

Result<std::int64_t> File::size() const {
    FileInfo i = ZTRY(info());
    return i.size;
}

// A size beyond the current end extends the file with zero bytes.
Status File::truncate(std::int64_t size) {
    for (;;) {
        if (::ftruncate(fdOf(handle_), static_cast<off_t>(size)) == 0) {
            return {};
        }
        if (errno != EINTR) {
            return fail(lastReason());
        }
    }
}

Status File::setPermissions(unsigned permissions) {
    // Unlike the mode given at creation, fchmod is not narrowed by the umask.
    if (::fchmod(static_cast<int>(handle_), static_cast<mode_t>(permissions)) != 0) {
        return fail(lastReason());
    }
    return {};
}

// Waits until the file's contents are written out. A new file's name belongs to its folder and
// needs flushFolderEntries() as well.
Status File::flush() {
    if (::fsync(fdOf(handle_)) != 0) {
        return fail(lastReason());
    }
    return {};
}

// Only starts writing the range and ignores the result, so it promises nothing about what is on
// disk; flush() is still needed for that.
void File::startWriteback(std::int64_t offset, std::int64_t length) {
#ifdef __linux__
    (void)::sync_file_range(fdOf(handle_), offset, length, SYNC_FILE_RANGE_WRITE);
#else
    (void)offset;
    (void)length;
#endif
}

Status File::close() {
    // A repeated close succeeds and does nothing, so the destructor can follow an explicit
    // close().
    if (handle_ == kNoHandle) {
        return {};
    }
    // Not repeated on EINTR: on Linux the descriptor is gone either way and may already be reused.
    int rc = ::close(fdOf(handle_));
    // Cleared even when close reports an error, so that a later call cannot close an unrelated
    // file that got the same number.
    handle_ = kNoHandle;
    if (rc != 0) {
        return fail(lastReason());
    }
    return {};
}

// Writes out the whole file system that holds `folder`, not just that folder.
Status flushFileSystem(const std::filesystem::path& folder) {
    OwnedFd fd(openFd(folder, O_RDONLY | O_DIRECTORY, 0));
    if (!fd.valid()) {
        // A folder that does not exist counts as success.
        if (errno == ENOENT) {
            return {};
        }
        return fail(fileError("нет доступа к папке", folder, errno));
    }
    if (::syncfs(fd.get()) != 0) {
        return fail(fileError("не удалось записать данные на диск в папке", folder, errno));
    }
    return {};
}

Status flushFolderEntries(const std::filesystem::path& folder) {
    // An empty path, such as the parent of a bare file name, stands for the current folder.
    // Syncing the folder makes creations, renames and removals in it durable.
    OwnedFd fd(openFd(folder.empty() ? std::filesystem::path(".") : folder, O_RDONLY | O_DIRECTORY, 0));
    if (!fd.valid()) {
        return fail(lastReason());
    }
    if (::fsync(fd.get()) != 0) {
        return fail(lastReason());
    }
    return {};
}

bool makeWritable(const std::filesystem::path& path) {
    struct ::stat st {};
    // lstat keeps symlinks out, since chmod would change their target. The mode is replaced as a
    // whole, so executable bits are lost.
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::chmod(path.c_str(), 0644) == 0;
}

// Removes a symlink itself, not its target.
Status removeFile(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) {
        return fail(lastReason());
    }
    return {};
}

Status removeEmptyFolder(const std::filesystem::path& path) {
    if (::rmdir(path.c_str()) != 0) {
        return fail(lastReason());
    }
    return {};
}

// An existing target is replaced in one step, so other programs see either the old file or the new
// one. Both paths must be on the same file system, otherwise it fails with EXDEV.
Status renameOver(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return fail(lastReason());
    }
    return {};
}

Error isDirectoryReason() {
    return reason(EISDIR);
}

bool flushFileSystemReachesEveryFile() {
    return true;  // syncfs
}

}  // namespace zarvek
