#include <windows.h>

#include "platform/disk.h"
#include "platform/win32/kernel_handle_win32.h"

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
    // The bytes free for this caller, which quotas may make fewer than the volume's free bytes.
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(p.native().c_str(), &available, nullptr, nullptr)) {
        return fail(win32::reasonOf(::GetLastError()));
    }
    return static_cast<std::int64_t>(available.QuadPart);
}

}  // namespace zarvek
