/*
 * Sets the last write time of a file or folder through a handle opened for its attributes only. A
 * link is opened itself, so its target keeps its time.
 */
#include <windows.h>

#include <chrono>
#include <stdexcept>

#include "base/path_text.h"
#include "support/file_times.h"

namespace zarvek::testing {

void setLastWriteTime(const std::filesystem::path& path, std::filesystem::file_time_type when) {
    // FILETIME counts 100 ns steps since 1601-01-01; the Unix epoch lies 11644473600 seconds later.
    const auto sinceUnix = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::file_clock::to_sys(when).time_since_epoch());
    // One second after the Unix epoch is 10000000 steps, which gives 116444736010000000.
    const auto ticks = static_cast<ULONGLONG>(sinceUnix.count() / 100 + 116444736000000000LL);
    // FILETIME holds the count as two 32-bit halves, the low one first.
    FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
    // Backup semantics open a folder too.
    HANDLE h = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot open " + pathToUtf8(path) + ": error " +
                                 std::to_string(::GetLastError()));
    }
    // The null pointers leave the creation and last access times as they are.
    const BOOL set = ::SetFileTime(h, nullptr, nullptr, &time);
    // Taken before CloseHandle, which may overwrite the thread's last error.
    const DWORD error = ::GetLastError();
    ::CloseHandle(h);
    if (!set) {
        throw std::runtime_error("cannot set the time of " + pathToUtf8(path) + ": error " +
                                 std::to_string(error));
    }
}

}  // namespace zarvek::testing
