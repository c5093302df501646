/*
 * Tells whether a named launcher lock is held by opening its existing file and trying a
 * non-blocking shared flock, which fails while another open file holds the exclusive lock. The
 * probe creates no file.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/lock_probe.h"

namespace zarvek {

std::filesystem::path launcherLockFile(std::string_view name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::path dir =
        (runtime != nullptr && runtime[0] == '/')
            ? std::filesystem::path(runtime)
            : std::filesystem::path("/tmp") / ("zarvek-" + std::to_string(::getuid()));
    std::string file;
    // Characters outside the plain set become '_', so the name cannot add a folder level: "a/b c"
    // gives "a_b_c.lock".
    for (char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '.';
        file += plain ? c : '_';
    }
    return dir / (file + ".lock");
}

bool launcherLockHeld(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    int fd = ::open(launcherLockFile(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;  // nobody ever took it, or its holder's session is gone
    }
    bool held = false;
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        // Other flock errors do not show a holder, so they count as not held.
        held = errno == EWOULDBLOCK;
    }
    ::close(fd);  // closing drops the shared lock taken for the test
    return held;
}

}  // namespace zarvek
