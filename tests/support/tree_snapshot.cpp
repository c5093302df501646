/*
 * Turns a folder tree into a map with one line of text per entry, and compares two such maps. The
 * walk describes a link by itself, not by what it points to, and stands a hash in for a file's
 * content, so the comparison needs nothing but string equality. Both maps are sorted by name,
 * which keeps the order of the report stable.
 */
#include "support/tree_snapshot.h"

#include <algorithm>

#include "base/crypto.h"
#include "base/file.h"
#include "base/file_io.h"
#include "base/path_text.h"
#include "support/links.h"

namespace zarvek::testing {

namespace {

// Names with "/" between their elements on every system, so that tests spell them one way.
std::string relativeName(const std::filesystem::path& p, const std::filesystem::path& root) {
    // Works on the text of the paths alone, so no link on the way is resolved.
    std::string name = pathToUtf8(p.lexically_relative(root));
    if constexpr (std::filesystem::path::preferred_separator != '/') {
        std::replace(name.begin(), name.end(), static_cast<char>(std::filesystem::path::preferred_separator),
                     '/');
    }
    return name;
}

}  // namespace

TreeSnapshot snapshotTree(const std::filesystem::path& root) {
    TreeSnapshot out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::filesystem::path& p = it->path();
        // The file layer tells a link (a reparse point on Windows) apart, which the Windows build's
        // standard library cannot; a link is recorded, never descended.
        auto info = fileInfo(p, Links::DoNotFollow);
        if (!info) {
            continue;
        }
        std::error_code statusError;
        const auto mode =
            static_cast<unsigned>(std::filesystem::symlink_status(p, statusError).permissions()) & 07777u;
        // The mode is printed in decimal: a file with mode 0644 gets an entry that starts with
        // "file 420 ".
        std::string entry = std::to_string(mode) + " ";
        if (info->type == FileType::Symlink) {
            entry = "link " + entry + pathToUtf8(linkTarget(p));
            it.disable_recursion_pending();
        } else if (info->type == FileType::Directory) {
            entry = "folder " + entry;
        } else {
            auto content = readFile(p);
            // The error text takes the place of the hash, so a file that stops being readable
            // between two snapshots counts as changed.
            entry =
                "file " + entry + (content ? sha256Hex(*content) : "unreadable: " + content.error().text());
        }
        out[relativeName(p, root)] = entry;
    }
    return out;
}

// With a and b before, and a changed b and a new c after, the result is "- a", "~ b", "+ c"; equal
// snapshots give an empty string.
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
    for (const auto& [name, entry] : after) {
        if (!before.contains(name)) {
            out += "+ " + name + "\n";
        }
    }
    return out;
}

}  // namespace zarvek::testing
