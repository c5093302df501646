/*
 * Records a folder tree as a sorted map of strings and compares two such maps. snapshotTree uses
 * lstat and an iterator that does not enter linked folders, so a link counts by its own mode and
 * target text; root itself has no entry. treeDifference returns an empty string when the two maps
 * are equal.
 */
#include "support/tree_snapshot.h"

#include <sys/stat.h>

#include "base/crypto.h"
#include "support/temp_dir.h"

namespace zarvek::testing {

TreeSnapshot snapshotTree(const std::filesystem::path& root) {
    TreeSnapshot out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::filesystem::path& p = it->path();
        struct ::stat st {};
        if (::lstat(p.c_str(), &st) != 0) {
            continue;
        }
        // to_string prints the mode in decimal, so a file with mode 0644 becomes "file 420 " plus
        // its digest.
        std::string entry = std::to_string(st.st_mode & 07777) + " ";
        if (S_ISLNK(st.st_mode)) {
            entry = "link " + entry + std::filesystem::read_symlink(p, ec).string();
        } else if (S_ISDIR(st.st_mode)) {
            entry = "folder " + entry;
        } else {
            entry = "file " + entry + sha256Hex(readAll(p));
        }
        out[p.lexically_relative(root).string()] = entry;
    }
    return out;
}

std::string treeDifference(const TreeSnapshot& before, const TreeSnapshot& after) {
    std::string out;
    for (const auto& [name, entry] : before) {
        auto it = after.find(name);
        if (it == after.end()) {
            out += "- " + name + "\n";
        } else if (it->second != entry) {
            out += "~ " + name + "\n";
        }
    }
    // The first pass cannot see names that are only in after, so these follow the removed and
    // changed ones.
    for (const auto& [name, entry] : after) {
        if (!before.contains(name)) {
            out += "+ " + name + "\n";
        }
    }
    return out;
}

}  // namespace zarvek::testing
