/*
 * Sets a file's modification time through the standard library, which throws on failure.
 */
#include "support/file_times.h"

namespace zarvek::testing {

void setLastWriteTime(const std::filesystem::path& path, std::filesystem::file_time_type when) {
    std::filesystem::last_write_time(path, when);
}

}  // namespace zarvek::testing
