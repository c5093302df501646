#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/file.h"
#include "base/posix/owned_fd.h"
#include "platform/known_folders.h"
#include "platform/named_lock.h"

namespace zarvek {

namespace {

std::filesystem::path lockFile(const std::filesystem::path& dir, std::string_view name) {
    return dir / (std::string(name) + ".lock");
}

std::optional<std::filesystem::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

bool othersMayWrite(const struct stat& st) {
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

enum class Tighten { No, Yes };

// Whether nobody but this user can put names into `dir` or take ours away: a real folder (not a link)
// of this user that neither its group nor others may write into, in a parent where nobody else can swap
// it for another (the user's or the system's, writable by others only with the sticky bit). A folder
// others could write into once may hold their planted lock files already, so it is not used at all; one
// of ours that they may only read or enter is closed to them when `tighten` says so.
Status privateFolder(const std::filesystem::path& dir, Tighten tighten) {
    const uid_t user = ::geteuid();
    OwnedFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        const Error why = systemError(errno);
        return fail(Error::wrapf(why, "папка {} недоступна: {}", dir.string()));
    }
    struct stat st {};
    bool usable = ::fstat(fd.get(), &st) == 0 && st.st_uid == user && !othersMayWrite(st);
    if (usable && tighten == Tighten::Yes && (st.st_mode & 077) != 0) {
        usable = ::fchmod(fd.get(), 0700) == 0;
    }
    fd.reset();
    if (!usable) {
        return fail(
            fmt::format("папка {} принадлежит не этому пользователю или открыта другим", dir.string()));
    }
    struct stat parent {};
    if (::stat(dir.parent_path().c_str(), &parent) != 0 || (parent.st_uid != user && parent.st_uid != 0) ||
        (othersMayWrite(parent) && (parent.st_mode & S_ISVTX) == 0)) {
        return fail(fmt::format("папку {} может подменить другой пользователь", dir.string()));
    }
    return {};
}

}  // namespace

Result<std::filesystem::path> instanceDir() {
    std::vector<std::string> refused;
    if (auto runtime = absoluteVariable("XDG_RUNTIME_DIR")) {
        // The session's own folder: used as it is, never created or changed by us.
        if (auto usable = privateFolder(*runtime, Tighten::No)) {
            return *runtime;
        } else {
            refused.push_back(usable.error().text());
        }
    }
    // Without a runtime folder, a folder of ours in the user's own state folder, then in the cache: never
    // one in the shared temporary folder, where another user could create the name first.
    const std::filesystem::path home = KnownFolders::home();
    for (const std::filesystem::path& base :
         {absoluteVariable("XDG_STATE_HOME").value_or(home / ".local" / "state"),
          absoluteVariable("XDG_CACHE_HOME").value_or(home / ".cache")}) {
        const std::filesystem::path dir = base / "zarvek-instance";
        std::error_code ec;
        std::filesystem::create_directories(base, ec);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            const Error why = systemError(errno);
            refused.push_back(fmt::format("не удалось создать папку {}: {}", dir.string(), why.logText()));
            continue;
        }
        if (auto usable = privateFolder(dir, Tighten::Yes); !usable) {
            refused.push_back(usable.error().text());
            continue;
        }
        return dir;
    }
    return fail(fmt::format("нет папки для блокировки лаунчера: {}", fmt::join(refused, "; ")));
}

Result<std::optional<NamedLock>> NamedLock::tryAcquire(const std::filesystem::path& dir,
                                                       std::string_view name) {
    const auto path = lockFile(dir, name);
    // Close-on-exec: a program started by the holder (the game) must not keep the lock alive after it.
    OwnedFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) {
        const Error why = systemError(errno);
        return fail(Error::wrapf(why, "не удалось открыть {}: {}", path.string()));
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return std::optional<NamedLock>();
        }
        const Error why = systemError(errno);
        return fail(Error::wrapf(why, "не удалось занять {}: {}", path.string()));
    }
    return std::optional<NamedLock>(NamedLock(fd.release()));
}

// Closing the last descriptor releases the lock.
NamedLock& NamedLock::operator=(NamedLock&& other) noexcept {
    if (this != &other) {
        OwnedFd::take(handle_).reset();
        handle_ = std::exchange(other.handle_, kNoHandle);
    }
    return *this;
}

NamedLock::~NamedLock() {
    OwnedFd::take(handle_).reset();
}

bool namedLockHeld(const std::filesystem::path& dir, std::string_view name) {
    const auto path = lockFile(dir, name);
    OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    // A shared probe never keeps two probers apart; it fails only against the holder's exclusive lock.
    return fd.valid() && ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

}  // namespace zarvek
