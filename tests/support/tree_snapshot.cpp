#include "support/tree_snapshot.h"

#include <algorithm>

#include "base/crypto.h"
#include "base/file.h"
#include "base/path_text.h"

namespace zarvek::testing {

namespace {

// Names with "/" between their elements on every system, so that tests spell them one way.
std::string relativeName(const std::filesystem::path& p, const std::filesystem::path& root) {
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
        std::error_code statusError;
        const std::filesystem::file_status status = std::filesystem::symlink_status(p, statusError);
        if (statusError) {
            continue;
        }
        const auto mode = static_cast<unsigned>(status.permissions()) & 07777u;
        std::string entry = std::to_string(mode) + " ";
        if (std::filesystem::is_symlink(status)) {
            entry = "link " + entry + pathToUtf8(std::filesystem::read_symlink(p, statusError));
        } else if (std::filesystem::is_directory(status)) {
            entry = "folder " + entry;
        } else {
            auto content = readFile(p);
            entry =
                "file " + entry + (content ? sha256Hex(*content) : "unreadable: " + content.error().text());
        }
        out[relativeName(p, root)] = entry;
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
    for (const auto& [name, entry] : after) {
        if (!before.contains(name)) {
            out += "+ " + name + "\n";
        }
    }
    return out;
}

}  // namespace zarvek::testing
