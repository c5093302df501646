#pragma once
// A lock that one process at a time holds by name, released by the system when its holder ends, however
// it ends. The running launcher holds one; a later start asks whether it is held.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace zarvek {

// The per-user folder of the lock files and hand-over sockets: $XDG_RUNTIME_DIR when it is set and
// safe, else "zarvek-instance" in the user's state folder ($XDG_STATE_HOME or ~/.local/state), else in
// the user's cache folder, created readable by the user alone; never a folder in the shared temporary
// folder, whose name another user could take first. A folder of another owner, one others may write
// into, or one others could swap (in a parent of another user) is passed over, so nobody else can take
// the names. Every process of the user, the installer's probe included, asks here, so all of them meet
// in one folder.
//
// On Windows the lock is a named mutex of the user's session and the hand-over a named pipe, neither of
// which lives in a folder: there this is the user's temporary folder and the `dir` arguments below are
// not used; the name alone says which lock is meant.
Result<std::filesystem::path> instanceDir();

class NamedLock {
  public:
    // Takes the lock `name` in `dir`; nullopt when another holder has it. The lock file stays behind on
    // purpose: deleting it would let two processes lock two different files of the same name. A second
    // take of a name in the same process counts as another holder too.
    static Result<std::optional<NamedLock>> tryAcquire(const std::filesystem::path& dir,
                                                       std::string_view name);

    NamedLock(NamedLock&& other) noexcept : handle_(other.handle_) { other.handle_ = kNoHandle; }
    NamedLock& operator=(NamedLock&& other) noexcept;
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;
    ~NamedLock();

  private:
    // A descriptor of the lock file, or the mutex's HANDLE on Windows; wide enough for both.
    using Handle = std::intptr_t;
    static constexpr Handle kNoHandle = -1;
    explicit NamedLock(Handle handle) : handle_(handle) {}
    Handle handle_ = kNoHandle;
};

// True while some process holds the lock. A probe that cannot tell (no folder, no file) answers false:
// nobody can hold a lock whose file does not exist.
bool namedLockHeld(const std::filesystem::path& dir, std::string_view name);

}  // namespace zarvek
