#include "support/executable.h"

namespace zarvek::testing {

void makeExecutable(const std::filesystem::path& path) {
    // The only mode Windows keeps is read-only; a program must not have it, or no update could replace it.
    std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
}

bool isExecutable(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace zarvek::testing
