/*
 * Creates a fresh folder for a test and opens up the permissions in a tree so that it can be
 * deleted.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>

#include "support/temp_dir_os.h"

namespace zarvek::testing::os {

std::filesystem::path makeUniqueFolder() {
    // mkdtemp writes the chosen name over the X characters, so afterwards this string is the
    // folder's path.
    std::string pattern = (std::filesystem::temp_directory_path() / "zarvek-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

void makeRemovable(const std::filesystem::path& root) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows links, so the second test keeps chmod off targets outside the tree.
        // The chmod comes before the iterator steps into the folder, which needs the permission.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            ::chmod(it->path().c_str(), 0755);
        }
    }
    ::chmod(root.c_str(), 0755);
}

}  // namespace zarvek::testing::os
