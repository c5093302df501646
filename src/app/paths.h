#pragma once
// Where this start keeps its things: the data folder, the executable and the SA-MP client's own folder.

#include <filesystem>

namespace zarvek {

// The per-user configuration folder joined with "ZarvekLauncher"; with that folder unknown, the system
// temporary folder joined with "ZarvekLauncher". Not created here: the launcher creates it.
std::filesystem::path dataFolder(const std::filesystem::path& configHome,
                                 const std::filesystem::path& tempDir);
std::filesystem::path dataFolder();

// The user's documents folder joined with "GTA San Andreas User Files"; without it the home folder's
// "Documents"; empty when the home folder is unknown too. Whether it exists is not asked.
std::filesystem::path userFilesDir(const std::filesystem::path& documents, const std::filesystem::path& home);
std::filesystem::path userFilesDir();

// The running executable's full path; empty when the system cannot tell.
std::filesystem::path executablePath();

}  // namespace zarvek
