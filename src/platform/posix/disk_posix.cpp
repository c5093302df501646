#include <sys/statvfs.h>

#include <cerrno>

#include "base/file.h"
#include "platform/disk.h"

namespace zarvek {

Result<std::int64_t> diskFree(const std::filesystem::path& path) {
    std::filesystem::path p = path.lexically_normal();
    std::error_code ec;
    while (!std::filesystem::is_directory(p, ec)) {
        std::filesystem::path parent = p.parent_path();
        if (parent.empty() || parent == p) {
            return fail(std::string("диск не найден"));
        }
        p = parent;
    }
    struct statvfs st {};
    if (::statvfs(p.c_str(), &st) != 0) {
        return fail(systemError(errno));
    }
    // f_bavail, not f_bfree: the blocks reserved for root are not the player's.
    return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

}  // namespace zarvek
