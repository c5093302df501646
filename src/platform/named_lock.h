#pragma once
// A lock that one process at a time holds by name, released by the system when its holder ends, however
// it ends. The running launcher holds one; a later start asks whether it is held.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace zarvek {

// The per-user folder of the lock files and hand-over sockets: $XDG_RUNTIME_DIR when it is set, else a
// folder of ours in the system temporary folder, created readable by the user alone. A folder of another
// owner or open to others is refused, so nobody else can take the names.
Result<std::filesystem::path> instanceDir();

class NamedLock {
  public:
    // Takes the lock `name` in `dir`; nullopt when another holder has it. The lock file stays behind on
    // purpose: deleting it would let two processes lock two different files of the same name.
    static Result<std::optional<NamedLock>> tryAcquire(const std::filesystem::path& dir,
                                                       std::string_view name);

    NamedLock(NamedLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    NamedLock& operator=(NamedLock&& other) noexcept;
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;
    ~NamedLock();

  private:
    explicit NamedLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// True while some process holds the lock. A probe that cannot tell (no folder, no file) answers false:
// nobody can hold a lock whose file does not exist.
bool namedLockHeld(const std::filesystem::path& dir, std::string_view name);

}  // namespace zarvek
