#pragma once
// Everything below a folder, remembered without following links: each entry's kind, mode and content
// (a file's SHA-256, a link's target), so that a test can prove that an operation changed nothing there.

#include <filesystem>
#include <map>
#include <string>

namespace zarvek::testing {

using TreeSnapshot = std::map<std::string, std::string>;  // relative name -> "kind mode content"

TreeSnapshot snapshotTree(const std::filesystem::path& root);

// The entries that differ, one per line ("- name", "+ name", "~ name"), for a failure message.
std::string treeDifference(const TreeSnapshot& before, const TreeSnapshot& after);

}  // namespace zarvek::testing
