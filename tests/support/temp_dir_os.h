#pragma once
// What the OS halves of temp_dir.cpp provide to the portable part.

#include <filesystem>

namespace zarvek::testing::os {

// A new folder with a name of its own under the system's temporary folder, reachable by its owner only
// where the system has owners; throws when none can be made.
std::filesystem::path makeUniqueFolder();
// Gives the owner back what tests take away on purpose (write access to folders, the read-only state of
// files), without following a link, so that everything below `root` can be removed.
void makeRemovable(const std::filesystem::path& root);

}  // namespace zarvek::testing::os
