/*
 * Replaces a file's whole mode with 0755 and asks the system whether this process may execute a
 * path.
 */
#include <unistd.h>

#include "support/executable.h"

namespace zarvek::testing {

void makeExecutable(const std::filesystem::path& path) {
    std::filesystem::permissions(path, std::filesystem::perms(0755));
}

bool isExecutable(const std::filesystem::path& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace zarvek::testing
