#pragma once
// A file descriptor closed with its owner, for the POSIX halves of every layer: whoever opens a descriptor
// wraps it at once, so that every way out of the operation closes it, and moving it hands it over
// instead of copying a number that two owners would close. Included only by posix/ sources.

#include <unistd.h>

#include <cstdint>
#include <utility>

namespace zarvek {

class OwnedFd {
  public:
    // -1 holds nothing; a failed open can be wrapped as it is.
    explicit OwnedFd(int fd = -1) : fd_(fd) {}
    OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { reset(); }

    // The descriptor from a handle of a portable class (wide enough for a Windows handle too), whose
    // handle is left holding nothing.
    static OwnedFd take(std::intptr_t& handle) {
        return OwnedFd(static_cast<int>(std::exchange(handle, -1)));
    }

    bool valid() const { return fd_ >= 0; }
    int get() const { return fd_; }
    // Hands the descriptor to a new owner, which closes it.
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }
    // Closes what is held and holds `fd` instead. Not repeated on EINTR: on Linux the descriptor is gone
    // either way and its number may already be another's. A close that fails loses nothing here, since
    // the owners whose close can lose written data (files) report it themselves.
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_;
};

}  // namespace zarvek
