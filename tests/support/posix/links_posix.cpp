#include "support/links.h"

namespace zarvek::testing {

void makeSymlink(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::filesystem::create_symlink(target, link);
}

}  // namespace zarvek::testing
