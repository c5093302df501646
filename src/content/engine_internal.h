#pragma once
// Helpers shared by the engine's source files.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace zarvek::engine_detail {

inline std::int64_t mtimeNanos(const struct ::stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// An owned file descriptor, closed on every way out.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset();
    // Closes now and reports the close error (EIO from a late write-back shows up here).
    int close();

  private:
    int fd_;
};

// Flushes the data of every file on the file system that holds `dir` to the disk.
Status flushFileSystem(const std::filesystem::path& dir);

// The system's text for errno `code`.
std::string errnoText(int code);

}  // namespace zarvek::engine_detail
