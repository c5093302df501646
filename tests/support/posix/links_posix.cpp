/*
 * Makes symbolic links, checking that each one exists afterwards, and reads back where they point.
 */
#include <stdexcept>

#include "support/links.h"

namespace zarvek::testing {

void makeSymlink(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::filesystem::create_symlink(target, link);
    if (!isSymlink(link)) {
        throw std::runtime_error("the system reported the link made, yet there is none");
    }
}

// A missing path or one that is no link gives an empty path; a relative target comes back as
// stored.
std::filesystem::path linkTarget(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path target = std::filesystem::read_symlink(path, ec);
    return ec ? std::filesystem::path() : target;
}

}  // namespace zarvek::testing
