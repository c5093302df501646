// Folders on POSIX systems: every name below an open folder is resolved with the *at calls, one element
// at a time, each intermediate folder opened with O_DIRECTORY | O_NOFOLLOW and each last element handled
// without following a link.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/folder.h"
#include "base/posix/owned_fd.h"
#include "base/posix/stat_info.h"

namespace zarvek {

namespace {

Error reason(int code) {
    return systemError(code);
}

// Reads errno as it stands, so it has to run before any clean-up. In a return statement it is
// evaluated before local OwnedFd objects close their descriptors.
Error lastReason() {
    return reason(errno);
}

// Leaves errno from the last attempt for the caller. The mode counts only when the flags contain
// O_CREAT.
int openAt(int dir, const char* name, int flags, mode_t mode = 0) {
    for (;;) {
        int fd = ::openat(dir, name, flags | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EINTR) {
            return fd;
        }
    }
}

// The elements of a relative name.
Result<std::vector<std::string>> elementsOf(const std::filesystem::path& relative) {
    // An absolute name would make openat ignore the folder it is given, and so leave the tree.
    if (relative.has_root_path()) {
        return fail(reason(EINVAL));
    }
    std::vector<std::string> out;
    for (const auto& element : relative) {
        std::string e = element.string();
        // The path iterator yields an empty element for a trailing slash. "a/./b/" therefore
        // becomes "a", "b".
        if (e.empty() || e == ".") {
            continue;
        }
        // Refused outright rather than resolved, even where it would stay inside: "a/../b" fails
        // with EINVAL too.
        if (e == "..") {
            return fail(reason(EINVAL));
        }
        out.push_back(std::move(e));
    }
    return out;
}

// The folder `name` inside `dir`, never a link; created first when missing and asked to.
int openChildFolder(int dir, const std::string& name, Missing missing) {
    // The first round finds the name missing and creates it, the second opens what was created. A
    // folder that already exists returns in the first round.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // With these two flags a link or a plain file under the name makes the open fail instead
        // of being followed or accepted.
        int fd = openAt(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd >= 0 || errno != ENOENT || missing == Missing::Fail) {
            return fd;
        }
        // EEXIST is fine here: another process made the name first, and the next round decides
        // whether it is a folder.
        if (::mkdirat(dir, name.c_str(), 0755) != 0 && errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}

// Walks from `start` through `count` elements.
Result<OwnedFd> walk(int start, const std::vector<std::string>& elements, std::size_t count,
                     Missing missing) {
    OwnedFd current(::fcntl(start, F_DUPFD_CLOEXEC, 0));
    if (!current.valid()) {
        return fail(lastReason());
    }
    for (std::size_t i = 0; i < count; ++i) {
        int next = openChildFolder(current.get(), elements[i], missing);
        if (next < 0) {
            return fail(lastReason());
        }
        current = OwnedFd(next);
    }
    return current;
}

// The open folder that holds the last element of `relative`, and that element's name.
struct Parent {
    // Has to stay open for as long as `name` is used, since the name means something only relative
    // to this folder.
    OwnedFd fd;
    std::string name;
};

// For "a/b/c" it opens a, then b inside it, and returns b's descriptor with the name "c". By
// default missing folders on the way are an error, so operations on an entry do not create its
// parents.
Result<Parent> parentOf(int start, const std::filesystem::path& relative, Missing missing = Missing::Fail) {
    auto elements = ZTRY(elementsOf(relative));
    // "" and "." name the start folder itself, which has no last element to act on.
    if (elements.empty()) {
        return fail(reason(EINVAL));
    }
    OwnedFd fd = ZTRY(walk(start, elements, elements.size() - 1, missing));
    return Parent{std::move(fd), std::move(elements.back())};
}

// A new file under `name`; whatever stood there is removed first (a folder stays and refuses).
int createFresh(int dir, const std::string& name, int access, unsigned permissions) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Removing the name, rather than truncating the file, leaves the contents intact for its
        // other hard links and for programs that have it open. Without AT_REMOVEDIR a folder is
        // refused, which ends the function.
        if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
            return -1;
        }
        // O_EXCL guarantees that the file returned was made by this call; a link put under the
        // name in the meantime gives EEXIST instead of being followed. The umask narrows the
        // permissions.
        int fd = openAt(dir, name.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW, permissions);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
        // Something took the name between the removal and the creation: remove it again.
    }
    // Every attempt lost the name to someone else; callers read the reason from errno.
    errno = EEXIST;
    return -1;
}

// Removes `name` in `dir` with everything below it, never descending through a link. Goes on after a
// failure and reports the first one.
int removeTree(int dir, const std::string& name) {
    struct ::stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? 0 : errno;
    }
    if (!S_ISDIR(st.st_mode)) {
        return ::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
    }
    OwnedFd fd(openAt(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!fd.valid()) {
        return errno;
    }
    DIR* listing = ::fdopendir(fd.get());
    if (listing == nullptr) {
        return errno;
    }
    (void)fd.release();  // the listing owns it now and closes it with closedir
    std::vector<std::string> children;
    while (dirent* entry = ::readdir(listing)) {
        std::string child = entry->d_name;
        if (child != "." && child != "..") {
            children.push_back(std::move(child));
        }
    }
    int first = 0;
    for (const std::string& child : children) {
        int code = removeTree(::dirfd(listing), child);
        if (first == 0) {
            first = code;
        }
    }
    ::closedir(listing);
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && first == 0) {
        first = errno;
    }
    return first;
}

}  // namespace

// Leaves the source without a handle, so its destructor closes nothing.
Folder::Folder(Folder&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        OwnedFd::take(handle_).reset();
        handle_ = std::exchange(other.handle_, kNoHandle);
    }
    return *this;
}

Folder::~Folder() {
    OwnedFd::take(handle_).reset();
}

Result<Folder> Folder::open(const std::filesystem::path& path, Missing missing) {
    if (missing == Missing::Create) {
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
        if (ec) {
            return fail(systemError(ec));
        }
    }
    OwnedFd fd(openAt(AT_FDCWD, path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY));
    if (!fd.valid()) {
        return fail(lastReason());
    }
    return Folder(fd.release());
}

// Every element is walked, the last one included, so a link at the end is refused too. An empty
// name gives a second, independent handle on this same folder.
Result<Folder> Folder::folder(const std::filesystem::path& relative, Missing missing) const {
    auto elements = ZTRY(elementsOf(relative));
    OwnedFd fd = ZTRY(walk(static_cast<int>(handle_), elements, elements.size(), missing));
    // release() passes ownership on; with get() the descriptor would be closed on return and the
    // new Folder would hold a dead number.
    return Folder(fd.release());
}

Result<File> Folder::openRead(const std::filesystem::path& relative) const {
    Parent p = ZTRY(parentOf(static_cast<int>(handle_), relative));
    // A link as the last element fails with ELOOP.
    int fd = openAt(p.fd.get(), p.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return fail(lastReason());
    }
    // Non-blocking only so that a pipe under the name cannot hang the open.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return File(fd);
}

// Existing contents are never reused: the file under the name is removed and a new one made. The
// parent folders must exist already.
Result<File> Folder::create(const std::filesystem::path& relative, unsigned permissions) const {
    Parent p = ZTRY(parentOf(static_cast<int>(handle_), relative));
    int fd = createFresh(p.fd.get(), p.name, O_WRONLY, permissions);
    if (fd < 0) {
        return fail(lastReason());
    }
    return File(fd);
}

Result<File> Folder::openReadWrite(const std::filesystem::path& relative, unsigned permissions) const {
    Parent p = ZTRY(parentOf(static_cast<int>(handle_), relative));
    OwnedFd kept(openAt(p.fd.get(), p.name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, permissions));
    if (kept.valid()) {
        struct ::stat st {};
        if (::fstat(kept.get(), &st) != 0) {
            return fail(lastReason());
        }
        if (S_ISREG(st.st_mode) && st.st_nlink <= 1) {
            ::fcntl(kept.get(), F_SETFL, ::fcntl(kept.get(), F_GETFL) & ~O_NONBLOCK);
            return File(kept.release());
        }
        // A file that also lives under another name, or no file at all: writing would reach elsewhere.
        kept.reset();
    } else if (errno != ELOOP) {
        return fail(lastReason());
    }
    int fd = createFresh(p.fd.get(), p.name, O_RDWR, permissions);
    if (fd < 0) {
        return fail(lastReason());
    }
    return File(fd);
}

Result<FileInfo> Folder::info(const std::filesystem::path& relative) const {
    Parent p = ZTRY(parentOf(static_cast<int>(handle_), relative));
    struct ::stat st {};
    if (::fstatat(p.fd.get(), p.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return fail(lastReason());
    }
    return fileInfoOf(st);
}

bool Folder::makeWritable(const std::filesystem::path& relative) const {
    auto p = parentOf(static_cast<int>(handle_), relative);
    if (!p) {
        return false;
    }
    // A handle on the entry itself, link or not, whose mode is changed through /proc: the name cannot be
    // swapped for a link between the look and the change.
    OwnedFd entry(openAt(p->fd.get(), p->name.c_str(), O_PATH | O_NOFOLLOW));
    struct ::stat st {};
    if (!entry.valid() || ::fstat(entry.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    std::string self = "/proc/self/fd/" + std::to_string(entry.get());
    if (::chmod(self.c_str(), 0644) == 0) {
        return true;
    }
    OwnedFd readable(openAt(p->fd.get(), p->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    struct ::stat again {};
    return readable.valid() && ::fstat(readable.get(), &again) == 0 && again.st_ino == st.st_ino &&
           S_ISREG(again.st_mode) && ::fchmod(readable.get(), 0644) == 0;
}

// Removes a link itself and refuses a folder. A missing name is an error here, unlike in
// removeAll.
Status Folder::removeFile(const std::filesystem::path& relative) const {
    Parent p = ZTRY(parentOf(static_cast<int>(handle_), relative));
    if (::unlinkat(p.fd.get(), p.name.c_str(), 0) != 0) {
        return fail(lastReason());
    }
    return {};
}

Status Folder::removeEmptyFolder(const std::filesystem::path& relative) const {
    Parent p = ZTRY(parentOf(static_cast<int>(handle_), relative));
    if (::unlinkat(p.fd.get(), p.name.c_str(), AT_REMOVEDIR) != 0) {
        return fail(lastReason());
    }
    return {};
}

Status Folder::removeAll(const std::filesystem::path& relative) const {
    auto p = parentOf(static_cast<int>(handle_), relative);
    if (!p) {
        // A folder on the way that is missing holds nothing to remove.
        if (p.error().text() == systemError(ENOENT).text()) {
            return {};
        }
        return fail(p.error());
    }
    if (int code = removeTree(p->fd.get(), p->name); code != 0) {
        return fail(reason(code));
    }
    return {};
}

Status Folder::rename(const std::filesystem::path& from, const std::filesystem::path& to) const {
    return renameInto(from, *this, to);
}

// Both parents stay open across the call, so neither is looked up again by name. An existing file
// at the destination is replaced, links are moved or replaced as links, and folders on different
// file systems give EXDEV.
Status Folder::renameInto(const std::filesystem::path& from, const Folder& target,
                          const std::filesystem::path& to) const {
    Parent source = ZTRY(parentOf(static_cast<int>(handle_), from));
    Parent destination = ZTRY(parentOf(static_cast<int>(target.handle_), to));
    if (::renameat(source.fd.get(), source.name.c_str(), destination.fd.get(), destination.name.c_str()) !=
        0) {
        return fail(lastReason());
    }
    return {};
}

// Covers everything on the file system that holds this folder, not only what lies below it.
Status Folder::flushFileSystem() const {
    if (::syncfs(static_cast<int>(handle_)) != 0) {
        return fail(lastReason());
    }
    return {};
}

// Covers the names directly in this folder; the entries of a subfolder need a flush of their own.
Status Folder::flushEntries() const {
    if (::fsync(static_cast<int>(handle_)) != 0) {
        return fail(lastReason());
    }
    return {};
}

}  // namespace zarvek
