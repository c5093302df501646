#pragma once
// A file descriptor closed with its owner, for the POSIX halves of every layer: whoever opens a descriptor
// wraps it at once, so that every way out of the operation closes it. Included only by posix/ sources.

#include <unistd.h>

#include <cstdint>

#include "base/unique_handle.h"

namespace zarvek {

struct FdTraits {
    using Raw = int;
    static constexpr int none() { return -1; }
    static bool valid(int fd) { return fd >= 0; }
    // Not repeated on EINTR: on Linux the descriptor is gone either way and its number may already be
    // another's. A close that fails loses nothing here, since the owners whose close can lose written
    // data (files) report it themselves.
    static void close(int fd) { ::close(fd); }
    static int fromWide(std::intptr_t wide) { return static_cast<int>(wide); }
};

using OwnedFd = UniqueHandle<FdTraits>;

}  // namespace zarvek
