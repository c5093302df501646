#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "platform/named_lock.h"

namespace zarvek {

namespace {

std::filesystem::path lockFile(const std::filesystem::path& dir, std::string_view name) {
    return dir / (std::string(name) + ".lock");
}

}  // namespace

Result<std::filesystem::path> instanceDir() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        return std::filesystem::path(runtime);
    }
    std::error_code ec;
    std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    if (ec) {
        tmp = "/tmp";
    }
    const std::filesystem::path dir = tmp / fmt::format("zarvek-{}", ::getuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(fmt::format("не удалось создать папку {}: {}", dir.string(), std::strerror(errno)));
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        return fail(fmt::format("папка {} недоступна: {}", dir.string(), std::strerror(errno)));
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
        return fail(
            fmt::format("папка {} принадлежит не этому пользователю или открыта другим", dir.string()));
    }
    return dir;
}

Result<std::optional<NamedLock>> NamedLock::tryAcquire(const std::filesystem::path& dir,
                                                       std::string_view name) {
    const auto path = lockFile(dir, name);
    // Close-on-exec: a program started by the holder (the game) must not keep the lock alive after it.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return fail(fmt::format("не удалось открыть {}: {}", path.string(), std::strerror(errno)));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) {
            return std::optional<NamedLock>();
        }
        return fail(fmt::format("не удалось занять {}: {}", path.string(), std::strerror(err)));
    }
    return std::optional<NamedLock>(NamedLock(fd));
}

NamedLock& NamedLock::operator=(NamedLock&& other) noexcept {
    if (this != &other) {
        if (handle_ != kNoHandle) {
            ::close(static_cast<int>(handle_));
        }
        handle_ = other.handle_;
        other.handle_ = kNoHandle;
    }
    return *this;
}

NamedLock::~NamedLock() {
    if (handle_ != kNoHandle) {
        ::close(static_cast<int>(handle_));  // closing the last descriptor releases the lock
    }
}

bool namedLockHeld(const std::filesystem::path& dir, std::string_view name) {
    const auto path = lockFile(dir, name);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    // A shared probe never keeps two probers apart; it fails only against the holder's exclusive lock.
    bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace zarvek
